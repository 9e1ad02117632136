// The route table on Linux through rtnetlink (libmnl): one request per call on a
// socket of its own, every request acknowledged. Error codes are errno values;
// EEXIST plays the part of Windows' ERROR_OBJECT_ALREADY_EXISTS.
#include <arpa/inet.h>
#include <net/if.h>  // before <linux/if*.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "net/ipv4.hpp"
#include "platform/tunnel_system.hpp"
#include "util/text.hpp"

namespace velkar::os {
namespace {

// unique_ptr does not call its deleter on null, so a failed open never reaches mnl_socket_close.
struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using NetlinkSocket = std::unique_ptr<mnl_socket, SocketCloser>;

// Called for each reply message that is not an acknowledgement.
using ReplyHandler = int (*)(const nlmsghdr*, void*);

// Holds one netlink message and carries out its exchange. The constructor writes the header,
// put_body must come next, and attributes follow, because each step appends at the message's
// current end. run() then sends the result and reads replies until the kernel ends the exchange.
// header_ points into buffer_, so that vector must not be resized.
class NetlinkRequest {
 public:
  NetlinkRequest(std::uint16_t type, std::uint16_t flags) : buffer_(MNL_SOCKET_BUFFER_SIZE) {
    header_ = mnl_nlmsg_put_header(buffer_.data());
    header_->nlmsg_type = type;
    header_->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    // mnl_cb_run matches replies against this number. Two requests in the same second may share
    // it, as each has its own socket.
    header_->nlmsg_seq = static_cast<std::uint32_t>(std::time(nullptr));
  }

  // libmnl zeroes the space and adds it to the message length, so callers set only the fields that
  // matter to them.
  template <typename T>
  T* put_body() {
    return static_cast<T*>(mnl_nlmsg_put_extra_header(header_, sizeof(T)));
  }
  nlmsghdr* header() { return header_; }

  // 0 on success, else the errno the kernel (or the socket) reported.
  int run(ReplyHandler on_reply = nullptr, void* data = nullptr) {
    // A new socket for each run: replies left unread after a failure cannot turn up in the next
    // request.
    NetlinkSocket socket(mnl_socket_open(NETLINK_ROUTE));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return errno;
    std::uint32_t port = mnl_socket_get_portid(socket.get());
    if (mnl_socket_sendto(socket.get(), header_, header_->nlmsg_len) < 0) return errno;
    std::vector<char> reply(MNL_SOCKET_BUFFER_SIZE);
    // Without NLM_F_ACK a lone reply never ends the loop: the acknowledgement
    // (an error message with code 0) is what stops it.
    for (;;) {
      // Cleared so that a handler that fails without setting errno is reported as EPROTO below,
      // not as some stale error.
      errno = 0;
      ssize_t n = mnl_socket_recvfrom(socket.get(), reply.data(), reply.size());
      if (n < 0) return errno;
      int result = mnl_cb_run(reply.data(), static_cast<std::size_t>(n), header_->nlmsg_seq, port, on_reply, data);
      if (result < 0) return errno != 0 ? errno : EPROTO;
      // Reached on the acknowledgement or, for a dump, on the message that closes it. Any other
      // result means more replies are due.
      if (result == MNL_CB_STOP) return 0;
    }
  }

 private:
  std::vector<char> buffer_;
  nlmsghdr* header_;
};

std::uint32_t network_order(std::uint32_t host_order) { return htonl(host_order); }

// Shared by add_route and delete_route, so a delete names the same table, mark, destination,
// interface, metric and gateway as the add did. Only the scope differs.
void put_route(NetlinkRequest& request, const RouteRow& row, std::uint8_t scope) {
  auto* route = request.put_body<rtmsg>();
  route->rtm_family = AF_INET;
  route->rtm_dst_len = row.destination.prefix;
  route->rtm_table = RT_TABLE_MAIN;
  // Also on a delete: the kernel then deletes only a route with this mark.
  route->rtm_protocol = kLinuxRouteProtocol;
  route->rtm_scope = scope;
  route->rtm_type = RTN_UNICAST;
  nlmsghdr* header = request.header();
  // Addresses travel in network byte order, while the interface index and metric stay plain host
  // integers.
  mnl_attr_put_u32(header, RTA_DST, network_order(row.destination.address));
  mnl_attr_put_u32(header, RTA_OIF, static_cast<std::uint32_t>(row.interface_id));
  mnl_attr_put_u32(header, RTA_PRIORITY, row.metric);
  // A next hop of 0 means the destination is directly on the link, so no gateway is named.
  if (row.next_hop != 0) mnl_attr_put_u32(header, RTA_GATEWAY, network_order(row.next_hop));
}

int read_route_attribute(const nlattr* attribute, void* data) {
  auto* best = static_cast<BestRoute*>(data);
  // An attribute too short for a 32-bit value is passed over; returning an error here would
  // abandon the whole message.
  if (mnl_attr_validate(attribute, MNL_TYPE_U32) < 0) return MNL_CB_OK;
  switch (mnl_attr_get_type(attribute)) {
    case RTA_OIF:
      best->interface_id = mnl_attr_get_u32(attribute);
      break;
    case RTA_GATEWAY:
      best->next_hop = ntohl(mnl_attr_get_u32(attribute));
      break;
    default:
      break;
  }
  return MNL_CB_OK;
}

// The data pointer is the BestRoute given to run(), handed on unchanged to the attribute reader.
// Attributes start after the rtmsg body, hence the offset.
int read_best_route(const nlmsghdr* header, void* data) {
  if (header->nlmsg_type != RTM_NEWROUTE) return MNL_CB_OK;
  return mnl_attr_parse(header, sizeof(rtmsg), read_route_attribute, data) < 0 ? MNL_CB_ERROR : MNL_CB_OK;
}

// One route of a dump, in the fields that make its identity.
struct DumpedRoute {
  bool main_table = false;
  std::uint8_t prefix = 0;
  std::uint32_t destination = 0;  // absent: 0.0.0.0 (the default route)
  InterfaceId interface_id = 0;
  std::uint32_t next_hop = 0;
  std::uint32_t metric = 0;  // absent: 0
};

// Every route of the main table that carries the program's mark.
struct OwnRoutes {
  std::vector<DumpedRoute> found;
};

bool same_identity(const DumpedRoute& route, const RouteRow& row) {
  return route.prefix == row.destination.prefix && route.destination == row.destination.address &&
         route.interface_id == row.interface_id && route.next_hop == row.next_hop && route.metric == row.metric;
}

int read_dumped_attribute(const nlattr* attribute, void* data) {
  auto* route = static_cast<DumpedRoute*>(data);
  if (mnl_attr_validate(attribute, MNL_TYPE_U32) < 0) return MNL_CB_OK;
  const std::uint32_t value = mnl_attr_get_u32(attribute);
  switch (mnl_attr_get_type(attribute)) {
    // Overrides the guess made from the body: rtm_table has 8 bits and cannot hold a table id
    // above 255, whereas this attribute has 32.
    case RTA_TABLE:
      route->main_table = value == RT_TABLE_MAIN;
      break;
    case RTA_DST:
      route->destination = ntohl(value);
      break;
    case RTA_OIF:
      route->interface_id = value;
      break;
    case RTA_GATEWAY:
      route->next_hop = ntohl(value);
      break;
    case RTA_PRIORITY:
      route->metric = value;
      break;
    default:
      break;
  }
  return MNL_CB_OK;
}

// Called once per message of the dump. The cheap checks on the body come first, so attributes are
// parsed only for IPv4 routes with the program's mark. The table is judged after parsing, since
// RTA_TABLE may change the answer.
int collect_own_route(const nlmsghdr* header, void* data) {
  if (header->nlmsg_type != RTM_NEWROUTE) return MNL_CB_OK;
  const auto* body = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(header));
  if (body->rtm_family != AF_INET || body->rtm_protocol != kLinuxRouteProtocol) return MNL_CB_OK;
  DumpedRoute route{.main_table = body->rtm_table == RT_TABLE_MAIN, .prefix = body->rtm_dst_len};
  if (mnl_attr_parse(header, sizeof(rtmsg), read_dumped_attribute, &route) < 0) return MNL_CB_ERROR;
  if (route.main_table) static_cast<OwnRoutes*>(data)->found.push_back(route);
  return MNL_CB_OK;
}

class NetlinkRouteTable final : public RouteTable {
 public:
  std::expected<void, std::string> assign_address(InterfaceId interface_id, std::uint32_t address,
                                                  std::uint8_t prefix) override {
    // With NLM_F_EXCL an address that is already there answers EEXIST, which is taken as success
    // below, so assigning it twice does no harm.
    NetlinkRequest request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    auto* body = request.put_body<ifaddrmsg>();
    body->ifa_family = AF_INET;
    body->ifa_prefixlen = prefix;
    body->ifa_flags = IFA_F_PERMANENT;
    body->ifa_scope = RT_SCOPE_UNIVERSE;
    body->ifa_index = static_cast<std::uint32_t>(interface_id);
    mnl_attr_put_u32(request.header(), IFA_LOCAL, network_order(address));
    // The same value as IFA_LOCAL: on a point-to-point link a different one here would name the
    // peer.
    mnl_attr_put_u32(request.header(), IFA_ADDRESS, network_order(address));
    int error = request.run();
    if (error != 0 && error != EEXIST) return std::unexpected(fmt::format("RTM_NEWADDR failed (err {})", error));
    return {};
  }

  // Linux has no interface metric (the routes carry theirs), but it does need the
  // link up before routes can lead into it.
  std::expected<void, std::string> set_mtu_and_metric(InterfaceId interface_id, std::uint32_t mtu) override {
    NetlinkRequest request(RTM_NEWLINK, 0);
    auto* body = request.put_body<ifinfomsg>();
    body->ifi_family = AF_UNSPEC;
    body->ifi_index = static_cast<int>(interface_id);
    body->ifi_flags = IFF_UP;
    // The mask of flags to change: with IFF_UP alone, the link's other flags keep their state.
    body->ifi_change = IFF_UP;
    mnl_attr_put_u32(request.header(), IFLA_MTU, mtu);
    if (int error = request.run(); error != 0) {
      return std::unexpected(fmt::format("RTM_NEWLINK(MTU={}) failed (err {})", mtu, error));
    }
    return {};
  }

  std::expected<RouteAdded, std::string> add_route(const RouteRow& row) override {
    NetlinkRequest request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    // A route without a gateway gets link scope, as its destination is reached directly; one
    // through a gateway gets universe scope.
    put_route(request, row, row.next_hop == 0 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
    int error = request.run();
    if (error == 0) return RouteAdded::Created;
    // This does not say who made the route. has_route does, since it counts only routes with the
    // program's mark.
    if (error == EEXIST) return RouteAdded::AlreadyExisted;
    return std::unexpected(route_error_text("RTM_NEWROUTE", row, error));
  }

  std::expected<BestRoute, std::string> best_route(std::uint32_t destination) override {
    NetlinkRequest request(RTM_GETROUTE, 0);
    auto* body = request.put_body<rtmsg>();
    body->rtm_family = AF_INET;
    // A full 32-bit length asks how one address would be routed. Without NLM_F_DUMP the kernel
    // does the lookup itself and answers with the route it chose.
    body->rtm_dst_len = 32;
    mnl_attr_put_u32(request.header(), RTA_DST, network_order(destination));
    BestRoute best;
    if (int error = request.run(read_best_route, &best); error != 0) {
      return std::unexpected(fmt::format("RTM_GETROUTE for relay {} failed (err {})", format_ipv4(destination), error));
    }
    return best;
  }

  std::expected<bool, std::string> has_route(const RouteRow& row) override {
    auto present = has_routes(std::span(&row, 1));
    if (!present) return std::unexpected(present.error());
    return present->front();
  }

  // One dump of the table, whatever the number of rows.
  std::expected<std::vector<bool>, std::string> has_routes(std::span<const RouteRow> rows) override {
    // The dump may cover other tables and other programs' routes; collect_own_route does the
    // filtering.
    NetlinkRequest request(RTM_GETROUTE, NLM_F_DUMP);
    request.put_body<rtmsg>()->rtm_family = AF_INET;
    OwnRoutes own;
    if (int error = request.run(collect_own_route, &own); error != 0) {
      return std::unexpected(fmt::format("RTM_GETROUTE dump failed (err {})", error));
    }
    std::vector<bool> present;
    present.reserve(rows.size());
    // One answer per row, in the order of the rows, which is why has_route may take the front of
    // its one-row result.
    for (const RouteRow& row : rows) {
      present.push_back(std::ranges::any_of(own.found, [&](const DumpedRoute& r) { return same_identity(r, row); }));
    }
    return present;
  }

  void delete_route(const RouteRow& row) override {
    NetlinkRequest request(RTM_DELROUTE, 0);
    // On a delete, RT_SCOPE_NOWHERE matches a route of any scope, so the choice made in add_route
    // need not be repeated. The result is dropped: a route already gone is no failure here.
    put_route(request, row, RT_SCOPE_NOWHERE);
    (void)request.run();
  }
};

}  // namespace

std::shared_ptr<RouteTable> make_route_table() { return std::make_shared<NetlinkRouteTable>(); }

}  // namespace velkar::os
