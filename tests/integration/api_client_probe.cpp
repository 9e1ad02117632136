// Runs one ApiClient operation and prints its outcome as one line, for the
// integration scripts:
//   api_client_probe BASE_URL TOKEN OPERATION [ARGS...]
// OPERATION: health | login U P | register U P INVITE | redeem CODE NAME | logout |
//   bootstrap | start GAME REGION NODE KEY | heartbeat SID TX RX PING|- JITTER |
//   stop SID REASON TX RX | order PACK
// Success: "OK key=value ..."; failure: "ERR <text>" or, for the sign-in family,
// "ERR status=N rate_limited=0|1 retry=N message=<text>". Exit 0 either way; 2 on misuse.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_client/api_client.hpp"
#include "app/command_line.hpp"
#include "platform/os.hpp"

namespace {

using namespace velkar;

void line(const std::string& text) { os::console_write(os::Stream::Out, text + "\n"); }

void print(const std::expected<RedeemResp, ApiError>& r) {
  if (!r) {
    line(fmt::format("ERR status={} rate_limited={} retry={} message={}", r.error().status,
                     r.error().rate_limited ? 1 : 0, r.error().retry_after_secs, r.error().message));
    return;
  }
  line(fmt::format("OK token={} id={} username={} display_name={} balance_secs={}", r->token, r->user.id,
                   r->user.username, r->user.display_name, r->user.balance_secs));
}

template <class T>
bool failed(const std::expected<T, std::string>& r) {
  if (r) return false;
  line("ERR " + r.error());
  return true;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 3) return 2;
  ApiClient client(a[0], a[1]);
  const std::string& op = a[2];
  auto arg = [&](std::size_t i) -> const std::string& { return a.at(3 + i); };
  auto n = [&](std::size_t i) { return std::strtoull(arg(i).c_str(), nullptr, 10); };
  if (op == "health") {
    line(client.health() ? "OK reachable=1" : "ERR unreachable");
  } else if (op == "login") {
    print(client.login(arg(0), arg(1)));
  } else if (op == "register") {
    print(client.register_account(arg(0), arg(1), arg(2)));
  } else if (op == "redeem") {
    print(client.redeem(arg(0), arg(1)));
  } else if (op == "logout") {
    client.logout();
    line("OK");
  } else if (op == "bootstrap") {
    auto r = client.bootstrap();
    if (failed(r)) return 0;
    std::string nodes;
    for (const RelayNodeInfo& node : r->nodes) nodes += (nodes.empty() ? "" : ",") + node.id;
    line(fmt::format("OK user={} balance_secs={} nodes={}", r->user.username, r->user.balance_secs, nodes));
  } else if (op == "start") {
    auto r = client.start_session(arg(0), arg(1), arg(2), arg(3));
    if (failed(r)) return 0;
    line(fmt::format("OK session={} node={} endpoint={} tunnel_ip={}/{} mtu={} keepalive={} balance_secs={}",
                     r->session_id, r->node_id, r->endpoint, r->tunnel_ip, r->tunnel_prefix, r->mtu,
                     r->keepalive_secs, r->balance_secs));
  } else if (op == "heartbeat") {
    std::optional<std::uint32_t> ping;
    if (arg(3) != "-") ping = static_cast<std::uint32_t>(n(3));
    auto r = client.heartbeat(arg(0), n(1), n(2), ping, std::strtof(arg(4).c_str(), nullptr));
    if (failed(r)) return 0;
    line(fmt::format("OK ok={} balance_secs={} continue={}", r->ok ? 1 : 0, r->balance_secs,
                     r->continue_session ? 1 : 0));
  } else if (op == "stop") {
    auto r = client.stop_session(arg(0), arg(1), n(2), n(3));
    if (failed(r)) return 0;
    line(fmt::format("OK ok={} total_billed_secs={} balance_secs={}", r->ok ? 1 : 0, r->total_billed_secs,
                     r->balance_secs));
  } else if (op == "order") {
    auto r = client.create_order(arg(0));
    if (failed(r)) return 0;
    line(fmt::format("OK order={} pack={} amount_thb={} hours={} status={} qr_rows={} payload_prefix={}",
                     r->order_id, r->pack_id, r->amount_thb, r->hours, r->status, r->qr_matrix.size(),
                     r->promptpay_payload.substr(0, 6)));
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(command_line_words(argc, argv));
  } catch (const std::out_of_range&) {
    return 2;  // too few arguments for the operation
  }
}
