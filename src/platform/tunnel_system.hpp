#pragma once
// The system's tunnel adapter and route table (WinTun + IP Helper on Windows,
// /dev/net/tun + rtnetlink on Linux), behind the ports of src/tunnel/.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "tunnel/route_table.hpp"
#include "tunnel/tun_adapter.hpp"

namespace velkar::os {

// Matches TunAdapterFactory. Windows: load_wintun(library) then create_adapter;
// Linux: opens /dev/net/tun ("open /dev/net/tun failed (errno {})", "TUNSETIFF
// failed (errno {}; requires root or CAP_NET_ADMIN)"), the path is not used.
std::expected<std::unique_ptr<TunAdapter>, std::string> open_tun_adapter(const std::filesystem::path& library);

// Never fails: unavailable system calls are reported by the call that needs them.
std::shared_ptr<RouteTable> make_route_table();

}  // namespace velkar::os
