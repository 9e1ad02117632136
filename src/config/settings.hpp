#pragma once
// The client settings, which double as the backend configuration of the console modes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkar {

// Build setting; stays under a reserved domain.
std::string default_api_base_url();

struct ClientConfig {
  std::string api_base_url = default_api_base_url();
  std::string auth_token;
  std::string saved_username;
  std::string saved_display_name;
  bool remember_me = true;
  std::string preferred_region = "eu";
  std::string preferred_node = "auto";
  bool enforce_l4_filter = true;
};

struct LoadedClientConfig {
  ClientConfig config;
  std::optional<std::filesystem::path> source;  // absent: built-in defaults
};

// Parses one settings document (strict JSON; every key optional).
std::expected<ClientConfig, std::string> parse_client_config(std::string_view json_text);
// The document save_client_config writes, with the token already in its stored form.
std::string serialize_client_config(const ClientConfig& config, std::string_view stored_token);

LoadedClientConfig load_client_config(const std::filesystem::path& exe_dir);
std::expected<void, std::string> save_client_config(const ClientConfig& config);
std::optional<std::filesystem::path> session_file_path();
bool is_backend_configured(const ClientConfig& config);

}  // namespace velkar
