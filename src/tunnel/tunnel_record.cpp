/*
 * Turns a tunnel record into JSON text and back. Reading is all or nothing: structure, sizes,
 * session ids and then the rows are checked in turn, and the first error rejects the whole record,
 * so a caller never gets part of one. The route kind is not written, and rows keep their order in
 * both directions.
 */
#include "tunnel/tunnel_record.hpp"

#include <fmt/format.h>

#include "json/json_reader.hpp"
#include "json/strict_json.hpp"
#include "net/ipv4.hpp"

namespace velkar {
namespace {

std::expected<RouteRow, std::string> read_route(const Json& item) {
  if (!item.is_object()) return std::unexpected(std::string("not an object"));
  JsonReader r(item);
  const auto destination_text = r.required<std::string>("destination");
  const auto interface_id = r.required<std::uint64_t>("interface");
  const auto next_hop_text = r.required<std::string>("next_hop");
  const auto metric = r.required<std::uint32_t>("metric");
  if (r.failed()) return std::unexpected(r.error());
  const auto destination = parse_cidr(destination_text);
  if (!destination || format_cidr(*destination) != destination_text) {
    return std::unexpected(fmt::format("destination '{}' is not a network", destination_text));
  }
  const auto next_hop = parse_ipv4(next_hop_text);
  if (!next_hop) return std::unexpected(fmt::format("next_hop '{}' is not an IPv4 address", next_hop_text));
  // A bypass route comes back as Tunnel too; same_route ignores the kind, so the row still
  // matches.
  return RouteRow{.kind = RouteKind::Tunnel,
                  .interface_id = interface_id,
                  .destination = *destination,
                  .next_hop = *next_hop,
                  .metric = metric};
}

}  // namespace

std::string format_tunnel_record(const TunnelRecord& record) {
  Json routes = Json::array();
  for (const RouteRow& row : record.routes) {
    routes.push_back(Json{{"destination", format_cidr(row.destination)},
                          {"interface", row.interface_id},
                          {"next_hop", format_ipv4(row.next_hop)},
                          {"metric", row.metric}});
  }
  Json doc{{"sessions", record.sessions}, {"routes", std::move(routes)}};
  // With replace, invalid UTF-8 in a session id becomes a substitute character, where the default
  // handler would throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<TunnelRecord, std::string> parse_tunnel_record(std::string_view text) {
  auto doc = parse_strict_json_object(text);
  if (!doc) return std::unexpected(doc.error());
  JsonReader r(*doc);
  TunnelRecord record;
  record.sessions = r.required<std::vector<std::string>>("sessions");
  const Json* routes = r.array("routes");
  // The values read above count only after this check, and routes is dereferenced only past it.
  if (r.failed()) return std::unexpected(r.error());
  // Checked before a row is read: a huge record costs one look at its size.
  if (record.sessions.size() > kRecordSessionLimit) {
    return std::unexpected(fmt::format("more than {} sessions", kRecordSessionLimit));
  }
  // Exactly 1024 routes still pass.
  if (routes->size() > kRecordRouteLimit) return std::unexpected(fmt::format("more than {} routes", kRecordRouteLimit));
  for (const std::string& session : record.sessions) {
    if (session.empty()) return std::unexpected(std::string("an empty session id"));
  }
  for (std::size_t i = 0; i < routes->size(); ++i) {
    auto row = read_route((*routes)[i]);
    if (!row) return std::unexpected(fmt::format("routes[{}]: {}", i, row.error()));
    record.routes.push_back(*row);
  }
  return record;
}

}  // namespace velkar
