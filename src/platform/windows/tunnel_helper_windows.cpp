#include "platform/tunnel_helper.hpp"

namespace velkar::os {

// Windows elevates the whole program ("runas"); there is no helper.
std::optional<std::filesystem::path> find_tunnel_helper() { return std::nullopt; }

std::expected<std::unique_ptr<HelperChannel>, std::string> start_tunnel_helper(const std::filesystem::path&) {
  return std::unexpected(std::string("no tunnel helper on Windows"));
}

std::expected<std::unique_ptr<HelperChannel>, std::string> channel_to_parent() {
  return std::unexpected(std::string("no tunnel helper on Windows"));
}

}  // namespace velkar::os
