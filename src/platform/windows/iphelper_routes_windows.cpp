// The interface address, MTU and metric and the split routes on Windows, through
// the IP Helper API (IPv4 only).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "net/ipv4.hpp"
#include "platform/tunnel_system.hpp"
#include "platform/windows/iphelper_routes.hpp"
#include "util/text.hpp"

namespace velkar::win {
namespace {

// Creating an address or route that is already there gives this code, which the methods below do
// not treat as a failure.
constexpr DWORD kObjectAlreadyExists = 5010;  // ERROR_OBJECT_ALREADY_EXISTS
constexpr DWORD kDadStatePreferred = 4;
constexpr DWORD kInterfacePollMs = 50;

std::string not_available(std::string_view function) {
  return fmt::format("{} is not available in iphlpapi.dll", function);
}

// Takes the address in host order and stores it in network order: 0x0A000001 becomes the bytes 10,
// 0, 0, 1. The zeroed rest leaves the port at 0.
SOCKADDR_INET ipv4_socket_address(std::uint32_t address) {
  SOCKADDR_INET out;
  std::memset(&out, 0, sizeof out);
  out.Ipv4.sin_family = AF_INET;
  out.Ipv4.sin_addr.s_addr = htonl(address);
  return out;
}

NET_LUID luid_of(InterfaceId interface_id) {
  NET_LUID luid;
  luid.Value = interface_id;
  return luid;
}

// One IP Helper function looked up by name; empty when the module lacks it.
template <typename Function>
struct Entry {
  const char* name;
  Function* call = nullptr;
};

// Holds the loaded module and one Entry per function. The constructor looks them all up without
// failing; a gap shows only when a method needs that function, because each one checks its entries
// with first_missing before calling through them. Rows name the interface by LUID throughout.
class IpHelperRouteTable final : public RouteTable {
 public:
  IpHelperRouteTable(const std::wstring& module, std::chrono::milliseconds interface_wait)
      : module_(LoadLibraryW(module.c_str())), interface_wait_(interface_wait) {
    resolve(init_address_);
    resolve(create_address_);
    resolve(init_interface_);
    resolve(get_interface_);
    resolve(set_interface_);
    resolve(init_route_);
    resolve(create_route_);
    resolve(delete_route_);
    resolve(best_route_);
    resolve(get_route_);
  }
  ~IpHelperRouteTable() override {
    // The pointers in the entries lead into this module, so it stays loaded as long as the table
    // lives.
    if (module_) FreeLibrary(module_);
  }
  IpHelperRouteTable(const IpHelperRouteTable&) = delete;
  IpHelperRouteTable& operator=(const IpHelperRouteTable&) = delete;

  std::expected<void, std::string> assign_address(InterfaceId interface_id, std::uint32_t address,
                                                  std::uint8_t prefix) override {
    // Checked before the wait, so a missing function is reported at once and not after up to
    // interface_wait_.
    if (auto missing = first_missing(init_address_, create_address_)) return std::unexpected(*missing);
    if (auto appeared = wait_for_ipv4_interface(interface_id); !appeared) return appeared;
    MIB_UNICASTIPADDRESS_ROW row;
    // Initialising comes first, because it writes defaults over the row; the fields set below
    // would otherwise be lost.
    init_address_.call(&row);
    row.Address = ipv4_socket_address(address);
    row.InterfaceLuid = luid_of(interface_id);
    row.OnLinkPrefixLength = prefix;
    // Marked as preferred, the address is usable at once and does not start as tentative while
    // duplicate detection runs.
    row.DadState = static_cast<NL_DAD_STATE>(kDadStatePreferred);
    DWORD result = create_address_.call(&row);
    // An address already present counts as success, so assigning the same one twice is harmless.
    if (result != NO_ERROR && result != kObjectAlreadyExists) {
      return std::unexpected(fmt::format("CreateUnicastIpAddressEntry failed (err {})", result));
    }
    return {};
  }

  std::expected<void, std::string> set_mtu_and_metric(InterfaceId interface_id, std::uint32_t mtu) override {
    // An interface entry that cannot be read keeps its MTU and metric, silently.
    if (first_missing(init_interface_, get_interface_)) return {};
    // The current entry is read and then changed, so the settings not named below go back as they
    // were.
    MIB_IPINTERFACE_ROW row = ipv4_interface_row(interface_id);
    if (get_interface_.call(&row) != NO_ERROR) return {};
    if (auto missing = first_missing(set_interface_)) return std::unexpected(*missing);
    row.NlMtu = mtu;
    // SetIpInterfaceEntry refuses an IPv4 row with a site prefix length above 32, which the row
    // just read may hold.
    row.SitePrefixLength = 0;
    row.Metric = kTunnelInterfaceMetric;
    // With the automatic metric left on, Windows would work out its own value and ignore the one
    // above.
    row.UseAutomaticMetric = FALSE;
    if (DWORD result = set_interface_.call(&row); result != NO_ERROR) {
      return std::unexpected(fmt::format("SetIpInterfaceEntry(MTU={}) failed (err {})", mtu, result));
    }
    return {};
  }

  std::expected<RouteAdded, std::string> add_route(const RouteRow& route) override {
    if (auto missing = first_missing(init_route_, create_route_)) return std::unexpected(*missing);
    MIB_IPFORWARD_ROW2 row = system_row(route);
    DWORD result = create_route_.call(&row);
    if (result == NO_ERROR) return RouteAdded::Created;
    // Kept apart from Created so that the caller can tell a route it made from one that was there
    // before.
    if (result == kObjectAlreadyExists) return RouteAdded::AlreadyExisted;
    return std::unexpected(route_error_text("CreateIpForwardEntry2", route, result));
  }

  std::expected<BestRoute, std::string> best_route(std::uint32_t destination) override {
    if (auto missing = first_missing(best_route_)) return std::unexpected(*missing);
    SOCKADDR_INET target = ipv4_socket_address(destination);
    MIB_IPFORWARD_ROW2 best;
    SOCKADDR_INET source;
    std::memset(&best, 0, sizeof best);
    std::memset(&source, 0, sizeof source);
    // No interface and no source address are given, so Windows chooses both from its route table
    // for this destination alone.
    DWORD result = best_route_.call(nullptr, 0, nullptr, &target, 0, &best, &source);
    if (result != NO_ERROR) {
      return std::unexpected(
          fmt::format("GetBestRoute2 for relay {} failed (err {})", format_ipv4(destination), result));
    }
    std::uint32_t next_hop =
        best.NextHop.si_family == AF_INET ? ntohl(best.NextHop.Ipv4.sin_addr.s_addr) : std::uint32_t{0};
    return BestRoute{.interface_id = best.InterfaceLuid.Value, .next_hop = next_hop};
  }

  // The system keys a route by interface, destination and next hop; the metric
  // is compared here, so a route someone set up again with another metric is not ours.
  std::expected<bool, std::string> has_route(const RouteRow& route) override {
    if (auto missing = first_missing(init_route_, get_route_)) return std::unexpected(*missing);
    MIB_IPFORWARD_ROW2 row = system_row(route);
    const DWORD result = get_route_.call(&row);
    // Both codes mean that no such route exists, which is an answer and not an error.
    if (result == ERROR_NOT_FOUND || result == ERROR_FILE_NOT_FOUND) return false;
    if (result != NO_ERROR) return std::unexpected(fmt::format("GetIpForwardEntry2 failed (err {})", result));
    // GetIpForwardEntry2 has overwritten the row's metric with the system's: a route asked for
    // with 5 but found with 20 gives false.
    return row.Metric == route.metric;
  }

  void delete_route(const RouteRow& route) override {
    // Removal is best effort: a missing function or a failed call, such as for a route already
    // gone, is not reported.
    if (first_missing(init_route_, delete_route_)) return;
    MIB_IPFORWARD_ROW2 row = system_row(route);
    (void)delete_route_.call(&row);
  }

 private:
  // Calls init_interface_ unchecked, so callers first make sure with first_missing that it was
  // found.
  MIB_IPINTERFACE_ROW ipv4_interface_row(InterfaceId interface_id) const {
    MIB_IPINTERFACE_ROW row;
    std::memset(&row, 0, sizeof row);
    init_interface_.call(&row);
    row.Family = AF_INET;
    row.InterfaceLuid = luid_of(interface_id);
    return row;
  }

  // A new adapter's device exists before its IPv4 interface does; an address or
  // MTU set in between is refused or lost (the MTU stays at the driver's 65535).
  // Without the functions to ask, there is nothing to wait for.
  std::expected<void, std::string> wait_for_ipv4_interface(InterfaceId interface_id) const {
    if (first_missing(init_interface_, get_interface_)) return {};
    // The steady clock keeps the wait the same length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + interface_wait_;
    for (;;) {
      MIB_IPINTERFACE_ROW row = ipv4_interface_row(interface_id);
      const DWORD result = get_interface_.call(&row);
      if (result == NO_ERROR) return {};
      // Tested after the query, so even a wait of 0 ms asks once. At 5000 ms with 50 ms pauses
      // there are at most about 100 queries.
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(fmt::format("the adapter's IPv4 interface did not appear within {} ms (err {})",
                                           interface_wait_.count(), result));
      }
      Sleep(kInterfacePollMs);
    }
  }

  // The row as created: InitializeIpForwardEntry's values plus ours, so that the
  // same row deletes it again.
  MIB_IPFORWARD_ROW2 system_row(const RouteRow& route) const {
    MIB_IPFORWARD_ROW2 row;
    // The defaults go in before our fields, as they would overwrite them; callers have checked
    // that init_route_ was found.
    init_route_.call(&row);
    row.InterfaceLuid = luid_of(route.interface_id);
    row.DestinationPrefix.Prefix = ipv4_socket_address(route.destination.address);
    row.DestinationPrefix.PrefixLength = route.destination.prefix;
    row.NextHop = ipv4_socket_address(route.next_hop);
    row.Metric = route.metric;
    return row;
  }

  template <typename Function>
  void resolve(Entry<Function>& entry) {
    // Without a module, or without the name in it, call stays null and first_missing reports the
    // entry later.
    if (module_) entry.call = reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module_, entry.name)));
  }

  template <typename... Functions>
  static std::optional<std::string> first_missing(const Entry<Functions>&... entries) {
    // The fold keeps the first gap in argument order: if both functions passed by add_route are
    // absent, the message names InitializeIpForwardEntry.
    std::optional<std::string> missing;
    ((missing = missing ? missing : (entries.call ? std::nullopt : std::optional(not_available(entries.name)))), ...);
    return missing;
  }

  HMODULE module_;
  std::chrono::milliseconds interface_wait_;
  // decltype takes only the signature from the SDK header and never evaluates the address, so
  // these lines import nothing from the DLL. Each name must match its type, since the cast in
  // resolve cannot check it.
  Entry<std::remove_pointer_t<decltype(&InitializeUnicastIpAddressEntry)>> init_address_{"InitializeUnicastIpAddressEntry"};
  Entry<std::remove_pointer_t<decltype(&CreateUnicastIpAddressEntry)>> create_address_{"CreateUnicastIpAddressEntry"};
  Entry<std::remove_pointer_t<decltype(&InitializeIpInterfaceEntry)>> init_interface_{"InitializeIpInterfaceEntry"};
  Entry<std::remove_pointer_t<decltype(&GetIpInterfaceEntry)>> get_interface_{"GetIpInterfaceEntry"};
  Entry<std::remove_pointer_t<decltype(&SetIpInterfaceEntry)>> set_interface_{"SetIpInterfaceEntry"};
  Entry<std::remove_pointer_t<decltype(&InitializeIpForwardEntry)>> init_route_{"InitializeIpForwardEntry"};
  Entry<std::remove_pointer_t<decltype(&CreateIpForwardEntry2)>> create_route_{"CreateIpForwardEntry2"};
  Entry<std::remove_pointer_t<decltype(&DeleteIpForwardEntry2)>> delete_route_{"DeleteIpForwardEntry2"};
  Entry<std::remove_pointer_t<decltype(&GetBestRoute2)>> best_route_{"GetBestRoute2"};
  Entry<std::remove_pointer_t<decltype(&GetIpForwardEntry2)>> get_route_{"GetIpForwardEntry2"};
};

}  // namespace

std::shared_ptr<RouteTable> make_iphelper_route_table(const std::wstring& module,
                                                     std::chrono::milliseconds interface_wait) {
  return std::make_shared<IpHelperRouteTable>(module, interface_wait);
}

}  // namespace velkar::win

namespace velkar::os {

// Uses the defaults declared in the header: iphlpapi.dll and a wait of 5000 ms.
std::shared_ptr<RouteTable> make_route_table() { return win::make_iphelper_route_table(); }

}  // namespace velkar::os
