// A stand-in for the IP Helper functions the route table uses: each call is
// recorded in words (the fields the program sets and the initialiser's markers
// it must keep), results are scripted, and the rows created and deleted are kept
// byte for byte. It also keeps a small route table as the system would: keyed
// by interface, destination and next hop, holding the metric, with routes a test
// puts there (a killed run's, one set up by hand). Exported under the real names
// through a .def file, so that the real declarations of iphlpapi.h can describe
// the rows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define EXPORT extern "C" __declspec(dllexport)
#define FAKE extern "C"

namespace {

struct Route {
  ULONG64 luid;
  std::uint32_t destination;  // host order
  UCHAR prefix;
  std::uint32_t next_hop;  // host order
  ULONG metric;
};

struct FakeState {
  std::string log;
  std::vector<Route> routes;
  DWORD address_result = NO_ERROR;
  DWORD get_interface_result = NO_ERROR;
  DWORD interface_misses = 0;  // calls that find no IPv4 interface yet, as for a new adapter
  DWORD set_interface_result = NO_ERROR;
  DWORD create_route_result = NO_ERROR;
  DWORD best_route_result = NO_ERROR;
  ULONG64 best_luid = 0;
  std::uint32_t best_next_hop = 0;  // host order
  std::vector<std::string> created_rows;
  std::vector<std::string> deleted_rows;
};

FakeState& state() {
  static FakeState s;
  return s;
}

std::string dotted(const SOCKADDR_INET& address) {
  if (address.si_family != AF_INET) return "family" + std::to_string(address.si_family);
  std::uint32_t a = ntohl(address.Ipv4.sin_addr.s_addr);
  std::string text = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                     std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
  if (address.Ipv4.sin_port != 0) text += ":port";
  return text;
}

std::string hex(ULONG64 value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::string describe(const MIB_IPFORWARD_ROW2* row) {
  return "luid=" + hex(row->InterfaceLuid.Value) + ",dest=" + dotted(row->DestinationPrefix.Prefix) + "/" +
         std::to_string(row->DestinationPrefix.PrefixLength) + ",next=" + dotted(row->NextHop) +
         ",metric=" + std::to_string(row->Metric) + ",protocol=" + std::to_string(row->Protocol) +
         ",lifetime=" + hex(row->ValidLifetime);
}

std::uint32_t host_order(const SOCKADDR_INET& address) { return ntohl(address.Ipv4.sin_addr.s_addr); }

Route route_of(const MIB_IPFORWARD_ROW2* row) {
  return Route{row->InterfaceLuid.Value, host_order(row->DestinationPrefix.Prefix),
               row->DestinationPrefix.PrefixLength, host_order(row->NextHop), row->Metric};
}

// The system's key of a route: the metric is not part of it.
std::vector<Route>::iterator find_key(const Route& wanted) {
  auto& routes = state().routes;
  for (auto it = routes.begin(); it != routes.end(); ++it) {
    if (it->luid == wanted.luid && it->destination == wanted.destination && it->prefix == wanted.prefix &&
        it->next_hop == wanted.next_hop) {
      return it;
    }
  }
  return routes.end();
}

std::string bytes_of(const MIB_IPFORWARD_ROW2* row) {
  return std::string(reinterpret_cast<const char*>(row), sizeof *row);
}

void note(const std::string& call) { state().log += call + ";"; }

}  // namespace

// Markers the program must leave as the initialisers set them.
FAKE VOID WINAPI fake_InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row) {
  std::memset(row, 0, sizeof *row);
  row->ValidLifetime = 0xFFFFFFFF;
  row->PrefixOrigin = IpPrefixOriginManual;
}

FAKE DWORD WINAPI fake_CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
  note("CreateUnicastIpAddressEntry(address=" + dotted(row->Address) + ",luid=" + hex(row->InterfaceLuid.Value) +
       ",prefix=" + std::to_string(row->OnLinkPrefixLength) + ",dad=" + std::to_string(row->DadState) +
       ",lifetime=" + hex(row->ValidLifetime) + ")");
  return state().address_result;
}

FAKE VOID WINAPI fake_InitializeIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
  std::memset(row, 0, sizeof *row);
  row->Family = AF_UNSPEC;
}

FAKE DWORD WINAPI fake_GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
  note("GetIpInterfaceEntry(family=" + std::to_string(row->Family) + ",luid=" + hex(row->InterfaceLuid.Value) + ")");
  if (state().get_interface_result != NO_ERROR) return state().get_interface_result;
  if (state().interface_misses > 0) {
    --state().interface_misses;
    return ERROR_NOT_FOUND;
  }
  row->NlMtu = 1500;
  row->Metric = 25;
  row->UseAutomaticMetric = TRUE;
  row->SitePrefixLength = 64;
  row->ReachableTime = 1234;
  return NO_ERROR;
}

FAKE DWORD WINAPI fake_SetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
  note("SetIpInterfaceEntry(family=" + std::to_string(row->Family) + ",luid=" + hex(row->InterfaceLuid.Value) +
       ",mtu=" + std::to_string(row->NlMtu) + ",site=" + std::to_string(row->SitePrefixLength) +
       ",metric=" + std::to_string(row->Metric) + ",auto=" + std::to_string(row->UseAutomaticMetric) +
       ",reachable=" + std::to_string(row->ReachableTime) + ")");
  return state().set_interface_result;
}

FAKE VOID WINAPI fake_InitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row) {
  std::memset(row, 0, sizeof *row);
  row->ValidLifetime = 0xFFFFFFFF;
  row->PreferredLifetime = 0xFFFFFFFF;
  row->Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
  row->Metric = 0xFFFFFFFF;
}

FAKE DWORD WINAPI fake_CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
  note("CreateIpForwardEntry2(" + describe(row) + ")");
  if (state().create_route_result != NO_ERROR) return state().create_route_result;
  if (find_key(route_of(row)) != state().routes.end()) return ERROR_OBJECT_ALREADY_EXISTS;
  state().created_rows.push_back(bytes_of(row));
  state().routes.push_back(route_of(row));
  return NO_ERROR;
}

FAKE DWORD WINAPI fake_DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* row) {
  note("DeleteIpForwardEntry2(" + describe(row) + ")");
  state().deleted_rows.push_back(bytes_of(row));
  auto found = find_key(route_of(row));
  if (found == state().routes.end()) return ERROR_NOT_FOUND;  // ignored by the program
  state().routes.erase(found);
  return NO_ERROR;
}

FAKE DWORD WINAPI fake_GetIpForwardEntry2(MIB_IPFORWARD_ROW2* row) {
  note("GetIpForwardEntry2(" + describe(row) + ")");
  auto found = find_key(route_of(row));
  if (found == state().routes.end()) return ERROR_NOT_FOUND;
  row->Metric = found->metric;
  return NO_ERROR;
}

FAKE DWORD WINAPI fake_GetBestRoute2(NET_LUID* luid, NET_IFINDEX index, const SOCKADDR_INET* source,
                                       const SOCKADDR_INET* destination, ULONG options, MIB_IPFORWARD_ROW2* best,
                                       SOCKADDR_INET* best_source) {
  note(std::string("GetBestRoute2(luid=") + (luid ? "set" : "none") + ",index=" + std::to_string(index) +
       ",source=" + (source ? "set" : "none") + ",dest=" + dotted(*destination) + ",options=" + std::to_string(options) +
       ")");
  if (state().best_route_result != NO_ERROR) return state().best_route_result;
  std::memset(best, 0, sizeof *best);
  std::memset(best_source, 0, sizeof *best_source);
  best->InterfaceLuid.Value = state().best_luid;
  best->NextHop.si_family = AF_INET;
  best->NextHop.Ipv4.sin_addr.s_addr = htonl(state().best_next_hop);
  return NO_ERROR;
}

// --- control for the tests ---

EXPORT void FakeIpHelperReset(DWORD address_result, DWORD get_interface_result, DWORD set_interface_result,
                              DWORD create_route_result, DWORD best_route_result, ULONG64 best_luid,
                              DWORD best_next_hop) {
  state() = FakeState{};
  FakeState& s = state();
  s.address_result = address_result;
  s.get_interface_result = get_interface_result;
  s.set_interface_result = set_interface_result;
  s.create_route_result = create_route_result;
  s.best_route_result = best_route_result;
  s.best_luid = best_luid;
  s.best_next_hop = best_next_hop;
}

EXPORT void FakeIpHelperInterfaceAppearsAfter(DWORD misses) { state().interface_misses = misses; }

EXPORT DWORD FakeIpHelperCallLog(char* out, DWORD capacity) {
  const std::string& log = state().log;
  std::memcpy(out, log.data(), log.size() < capacity ? log.size() : capacity);
  return static_cast<DWORD>(log.size());
}

// True when the rows deleted are exactly the rows created, newest first, byte for byte.
EXPORT BOOL FakeIpHelperDeletedNewestFirst() {
  const FakeState& s = state();
  return std::vector<std::string>(s.created_rows.rbegin(), s.created_rows.rend()) == s.deleted_rows;
}

// A route present in the system before the program looks: host-order addresses.
EXPORT void FakeIpHelperAddRoute(ULONG64 luid, DWORD destination, BYTE prefix, DWORD next_hop, DWORD metric) {
  state().routes.push_back(Route{luid, destination, prefix, next_hop, metric});
}

EXPORT BOOL FakeIpHelperHasRoute(ULONG64 luid, DWORD destination, BYTE prefix, DWORD next_hop, DWORD metric) {
  auto found = find_key(Route{luid, destination, prefix, next_hop, metric});
  return found != state().routes.end() && found->metric == metric;
}

EXPORT DWORD FakeIpHelperRouteCount() { return static_cast<DWORD>(state().routes.size()); }
