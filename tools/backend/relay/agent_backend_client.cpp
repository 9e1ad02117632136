/*
 * Sends the relay agent's check-in to the backend and turns the answer into a peer set. create
 * checks the address, builds the request URL once and keeps the secret; each check_in then makes
 * one POST with a fresh curl handle and passes a 200 reply to parse_peer_set_reply. Other
 * statuses, transport errors and malformed replies come back as error text, so the caller gets
 * either a whole peer set or none.
 */
#include "relay/agent_backend_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "http/base_url.hpp"
#include "json/strict_json.hpp"
#include "net/ipv4.hpp"
#include "relay/uapi_client.hpp"
#include "service/secrets.hpp"

namespace velkar::backend {
namespace {

constexpr std::string_view kPeersPath = "/v1/relay/peers";
constexpr std::size_t kReplyLimit = 16u << 20;
// The error texts below spell out this limit and the 16 MiB one, so they must change along with
// the constants.
constexpr std::size_t kPeerLimit = 65536;
constexpr long kConnectTimeoutMs = 5000;
// Covers the whole request, connecting included: up to 5 of these 10 seconds may go to the
// connection.
constexpr long kTimeoutMs = 10000;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Reply {
  std::string body;
  bool too_long = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  // Checked before appending, so the body stays within the limit. Returning 0 for a non-empty
  // block makes libcurl abort the transfer, and too_long records why.
  if (reply->body.size() + size * count > kReplyLimit) {
    reply->too_long = true;
    return 0;
  }
  reply->body.append(data, size * count);
  return size * count;
}

// The backend's error code, when its reply carries a plain one.
std::string error_code(std::string_view body) {
  auto doc = parse_strict_json_object(body);
  if (!doc) return {};
  auto it = doc->find("error");
  if (it == doc->end() || !it->is_string()) return {};
  std::string code = it->get<std::string>();
  // The code becomes part of an error text, so it must be short and plain: "not_found" passes,
  // while "E42" gives an empty text.
  if (code.size() > 40) return {};
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return {};
  }
  return code;
}

}  // namespace

std::string check_in_body(std::string_view node_id, bool relay_ok) {
  return Json{{"node_id", node_id}, {"relay_ok", relay_ok}}.dump();
}

// One bad entry rejects the whole reply, so a damaged list cannot pass for a shorter one.
std::expected<DesiredPeers, std::string> parse_peer_set_reply(std::string_view body, std::string_view node_id) {
  auto doc = parse_strict_json_object(body);
  if (!doc) return std::unexpected("peer set: " + doc.error());
  auto node = doc->find("node_id");
  if (node == doc->end() || !node->is_string() || node->get<std::string>() != node_id) {
    return std::unexpected("peer set: not for node " + std::string(node_id));
  }
  auto list = doc->find("peers");
  if (list == doc->end() || !list->is_array()) return std::unexpected("peer set: no peers list");
  if (list->size() > kPeerLimit) return std::unexpected("peer set: more than 65536 peers");
  DesiredPeers peers;
  for (const Json& p : *list) {
    if (!p.is_object()) return std::unexpected("peer set: a peer is not an object");
    auto key = p.find("public_key");
    auto ip = p.find("allowed_ip");
    if (key == p.end() || !key->is_string() || ip == p.end() || !ip->is_string()) {
      return std::unexpected("peer set: a peer without public_key or allowed_ip");
    }
    auto hex = uapi_key_hex(key->get<std::string>());
    if (!hex) return std::unexpected("peer set: " + hex.error());
    const std::string& allowed = ip->get_ref<const std::string&>();
    if (!allowed.ends_with("/32") || !parse_ipv4(std::string_view(allowed).substr(0, allowed.size() - 3))) {
      return std::unexpected("peer set: an allowed_ip that is not one IPv4 address /32");
    }
    // emplace keeps the first entry and reports false for a repeated key, which would otherwise
    // hide a second address.
    if (!peers.emplace(*hex, allowed).second) return std::unexpected("peer set: a key listed twice");
  }
  return peers;
}

std::expected<BackendPeerSource, std::string> BackendPeerSource::create(BackendAddress address, std::string secret) {
  auto url = parse_base_url(address.base_url);
  if (!url) {
    wipe(secret);
    return std::unexpected(url.error());
  }
  if (!url->secure) {
    wipe(secret);
    return std::unexpected("the backend must be reached over https: the node's secret travels with every request");
  }
  // libcurl's global setup runs once per process, however many sources are created, and before
  // check_in makes a handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // An IPv6 host contains colons and needs brackets to stand apart from the port: "::1" with port
  // 8443 becomes "[::1]:8443".
  std::string host = url->host.find(':') == std::string::npos ? url->host : "[" + url->host + "]";
  std::string full = "https://" + host + ":" + std::to_string(url->port) + request_path(*url, kPeersPath);
  return BackendPeerSource(std::move(address), std::move(full), std::move(secret));
}

BackendPeerSource::~BackendPeerSource() { wipe(secret_); }

std::expected<DesiredPeers, std::string> BackendPeerSource::check_in(bool relay_ok) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("curl_easy_init failed");
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    // Append returns the head of the list, usually the pointer already held, so it is released
    // before reset; otherwise reset would free the list still in use. On failure it returns null
    // and the old list stays owned.
    if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  std::string authorization = "Authorization: Bearer " + secret_;
  add_header(authorization);
  // curl_slist_append made its own copy of the line, so this one can be wiped now.
  wipe(authorization);
  add_header("Content-Type: application/json");
  add_header("Accept: application/json");
  // An empty value stops libcurl from sending "Expect: 100-continue" and waiting for an answer to
  // it.
  add_header("Expect:");
  std::string body = check_in_body(address_.node_id, relay_ok);
  Reply reply;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps the pointer without copying, so body must live until the transfer ends.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "velkar-relay-agent");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!address_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, address_.ca_file.c_str());
  // A redirect is not followed, so the secret stays with the configured host; a 302 ends as an
  // HTTP status error below.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  CURLcode rc = curl_easy_perform(h);
  // Tested before rc, because the aborted transfer also sets an error code and would be reported
  // as an unreachable backend.
  if (reply.too_long) return std::unexpected("backend reply over 16 MiB");
  if (rc != CURLE_OK) {
    return std::unexpected(std::string("backend unreachable: ") + (error_text[0] ? error_text : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    std::string code = error_code(reply.body);
    return std::unexpected("backend answered HTTP " + std::to_string(status) + (code.empty() ? "" : " " + code));
  }
  return parse_peer_set_reply(reply.body, address_.node_id);
}

}  // namespace velkar::backend
