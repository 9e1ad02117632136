// Shared by both route table implementations: the texts of a failed route.
#include <fmt/format.h>

#include "net/ipv4.hpp"
#include "tunnel/route_table.hpp"

namespace velkar {

std::string route_error_text(std::string_view call, const RouteRow& row, std::int64_t code) {
  if (row.kind == RouteKind::Bypass) {
    return fmt::format("{} bypass {}/32 failed (err {})", call, format_ipv4(row.destination.address), code);
  }
  return fmt::format("{} for {} failed (err {})", call, format_cidr(row.destination), code);
}

}  // namespace velkar
