#include "tunnel/tunnel_recorder.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velkar {

TunnelRecorder::TunnelRecorder(std::unique_ptr<RecordStore> store, WarningSink warn)
    : store_(std::move(store)), warn_(std::move(warn)) {}

void TunnelRecorder::sweep_leftovers(RouteTable& table, const SessionBilling* billing) {
  std::lock_guard lock(mutex_);
  const auto text = store_->read();
  if (text && !*text) return;
  std::optional<TunnelRecord> leftover;
  if (text) {
    auto parsed = parse_tunnel_record(**text);
    if (parsed) {
      leftover = std::move(*parsed);
    } else {
      warn_(fmt::format("WARNING: ignoring the damaged tunnel record {} ({}); nothing to clean up", store_->name(),
                        parsed.error()));
    }
  } else {
    // Left as it is: a file this run cannot read it will hardly write either.
    warn_(fmt::format("WARNING: cannot read the tunnel record {} ({}); nothing to clean up", store_->name(),
                      text.error()));
    return;
  }
  if (leftover) {
    for (auto row = leftover->routes.rbegin(); row != leftover->routes.rend(); ++row) {
      // A lookup that fails cannot confirm the route is ours: it stays.
      if (const auto present = table.has_route(*row); present && *present) table.delete_route(*row);
    }
    if (billing) {
      for (const std::string& session : leftover->sessions) {
        (void)billing->stop_session(session, kReasonFailbackOrError, 0, 0);
      }
    } else {
      record_.sessions = std::move(leftover->sessions);
    }
  }
  save();
}

void TunnelRecorder::record_route(const RouteRow& row) {
  std::lock_guard lock(mutex_);
  record_.routes.push_back(row);
  save();
}

void TunnelRecorder::forget_routes(std::span<const RouteRow> rows) {
  std::lock_guard lock(mutex_);
  const auto before = record_.routes.size();
  std::erase_if(record_.routes, [&](const RouteRow& kept) {
    return std::ranges::any_of(rows, [&](const RouteRow& gone) { return same_route(kept, gone); });
  });
  if (record_.routes.size() != before) save();
}

void TunnelRecorder::record_session(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  record_.sessions.emplace_back(session_id);
  save();
}

void TunnelRecorder::forget_session(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (std::erase(record_.sessions, std::string(session_id)) > 0) save();
}

TunnelRecord TunnelRecorder::current() const {
  std::lock_guard lock(mutex_);
  return record_;
}

bool TunnelRecorder::save() {
  const auto saved = record_.empty() ? store_->remove() : store_->replace(format_tunnel_record(record_));
  if (saved) return true;
  if (!write_failure_warned_) {
    write_failure_warned_ = true;
    warn_(fmt::format("WARNING: cannot write the tunnel record {} ({}); a crash now would leave routes behind",
                      store_->name(), saved.error()));
  }
  return false;
}

}  // namespace velkar
