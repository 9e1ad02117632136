/*
 * Loads, parses and saves the client settings as one JSON document. Loading walks a fixed list of
 * places, takes the first document that reads and parses, and then lets two environment variables
 * override it. Saving writes to the first place on that list, so a saved session is found before
 * the other files. The token is protected before it is written and unprotected after it is read;
 * parsing and serializing handle only its stored form.
 */
#include "config/settings.hpp"

#include "json/json_reader.hpp"
#include "platform/os.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// A variable counts when set, valid Unicode and not blank; its value is used untrimmed.
std::optional<std::string> counted_env(std::string_view name) {
  auto value = os::env_var(name);
  if (!value || trim(*value).empty()) return std::nullopt;
  return value;
}

// Removes the whole run of slashes, so "a//" becomes "a", and text made of slashes alone becomes
// empty.
std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Order is priority: the per-user directory, then the program's directory, then the working
// directory through the relative names. Without a per-user directory the list starts at the
// program's own.
std::vector<std::filesystem::path> settings_candidates(const std::filesystem::path& exe_dir) {
  std::vector<std::filesystem::path> list;
  if (auto dir = os::app_data_dir()) {
    list.push_back(*dir / "Velkar" / "session.json");
    list.push_back(*dir / "Dravosta" / "session.json");
  }
  list.push_back(exe_dir / "velkar.json");
  list.push_back(exe_dir / "tkz.json");
  list.push_back("velkar.json");
  list.push_back("tkz.json");
  return list;
}

}  // namespace

std::string default_api_base_url() { return strip_trailing_slashes(VELKAR_DEFAULT_API_URL); }

std::expected<ClientConfig, std::string> parse_client_config(std::string_view json_text) {
  auto doc = parse_strict_json_object(json_text);
  if (!doc) return std::unexpected(doc.error());
  JsonReader r(*doc);
  // One object stays at the defaults and supplies the fallback for each absent key, while the
  // other collects the result.
  ClientConfig d;
  ClientConfig c;
  c.api_base_url = r.optional<std::string>("api_base_url", d.api_base_url);
  c.auth_token = r.optional<std::string>("auth_token", d.auth_token);
  c.saved_username = r.optional<std::string>("saved_username", d.saved_username);
  c.saved_display_name = r.optional<std::string>("saved_display_name", d.saved_display_name);
  c.remember_me = r.optional<bool>("remember_me", d.remember_me);
  c.preferred_region = r.optional<std::string>("preferred_region", d.preferred_region);
  c.preferred_node = r.optional<std::string>("preferred_node", d.preferred_node);
  c.enforce_l4_filter = r.optional<bool>("enforce_l4_filter", d.enforce_l4_filter);
  // The reader remembers a failure, so one check after the last read covers all the keys and no
  // half-read config is returned.
  if (r.failed()) return std::unexpected(r.error());
  return c;
}

std::string serialize_client_config(const ClientConfig& c, std::string_view stored_token) {
  // ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json doc;
  doc["api_base_url"] = c.api_base_url;
  doc["auth_token"] = std::string(stored_token);
  doc["saved_username"] = c.saved_username;
  doc["saved_display_name"] = c.saved_display_name;
  doc["remember_me"] = c.remember_me;
  doc["preferred_region"] = c.preferred_region;
  doc["preferred_node"] = c.preferred_node;
  doc["enforce_l4_filter"] = c.enforce_l4_filter;
  // Indents by two and leaves non-ASCII text unescaped. Invalid UTF-8 in a field becomes the
  // replacement character; the library's default handler would throw here.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

LoadedClientConfig load_client_config(const std::filesystem::path& exe_dir) {
  LoadedClientConfig loaded;
  // Files are not merged: the first usable one supplies the whole config, and its absent keys take
  // defaults, not values from later files. An unreadable or malformed file is passed over without
  // an error.
  for (const auto& path : settings_candidates(exe_dir)) {
    if (!os::path_exists(path)) continue;
    auto text = os::read_file(path);
    if (!text) continue;
    auto config = parse_client_config(*text);
    if (!config) continue;
    // When unprotecting fails, the text read from the file stays as the token.
    if (auto token = os::unprotect_token(config->auth_token)) config->auth_token = std::move(*token);
    loaded.config = std::move(*config);
    loaded.source = path;
    break;
  }
  // Applied after the files, so the environment wins even when no file was found. The source still
  // names the file, or stays absent.
  if (auto url = counted_env("TKZ_API_URL")) loaded.config.api_base_url = std::move(*url);
  if (auto token = counted_env("TKZ_AUTH_TOKEN")) loaded.config.auth_token = std::move(*token);
  return loaded;
}

std::optional<std::filesystem::path> session_file_path() {
  auto dir = os::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "Velkar" / "session.json";
}

std::expected<void, std::string> save_client_config(const ClientConfig& config) {
  auto dir = os::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto path = *dir / "Velkar" / "session.json";
  if (auto made = os::create_private_dir(path.parent_path()); !made) {
    return std::unexpected("create config dir: " + made.error());
  }
  // Stays empty when the user is not to be remembered or has no token; the file is still written
  // with the other fields. A failed protection returns before the write, so the token is never
  // stored in its plain form instead.
  std::string stored;
  if (config.remember_me && !config.auth_token.empty()) {
    auto protected_token = os::protect_token(config.auth_token);
    if (!protected_token) return std::unexpected("write session.json: " + protected_token.error());
    stored = std::move(*protected_token);
  }
  std::string text = serialize_client_config(config, stored);
  if (auto written = os::write_private_file(path, text); !written) {
    return std::unexpected("write session.json: " + written.error());
  }
  return {};
}

// Blank text counts as missing, so a URL or token of spaces alone does not pass.
bool is_backend_configured(const ClientConfig& config) {
  return !trim(config.api_base_url).empty() && !trim(config.auth_token).empty();
}

}  // namespace velkar
