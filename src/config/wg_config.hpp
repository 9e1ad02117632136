#pragma once
// The WireGuard settings of one tunnel, from a .conf file or from a session reply.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/keys.hpp"
#include "net/ipv4.hpp"

namespace velkar {

struct WgConfig {
  std::string endpoint_text;  // as written: host or address, ':', port
  Ipv4Endpoint endpoint;      // after name resolution
  wg::Key private_key{};
  wg::Key peer_public_key{};
  std::uint32_t address = 0;  // tunnel address, host byte order
  std::uint8_t prefix_len = 32;
  std::uint32_t mtu = 1380;  // 1280..1440
  std::uint16_t persistent_keepalive = 25;
  std::optional<wg::Key> preshared_key;
  ~WgConfig();  // wipes the secret keys
};

// May block in the system resolver (endpoint resolution).
std::expected<WgConfig, std::string> parse_wg_config_file(const std::filesystem::path& path);

// Parses the text of a .conf file (parse_wg_config_file without the file read).
std::expected<WgConfig, std::string> parse_wg_config_text(std::string_view text);

// From the session reply and the client's fresh private key. May block in the
// system resolver.
std::expected<WgConfig, std::string> wg_config_from_session(const wg::Key& private_key,
                                                            std::string_view server_public_key,
                                                            std::string_view tunnel_ip, std::uint32_t tunnel_prefix,
                                                            std::string_view endpoint, std::uint32_t mtu,
                                                            std::uint16_t keepalive_secs);

}  // namespace velkar
