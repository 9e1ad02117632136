/*
 * Mirrors an in-memory list of routes and billed sessions into a store, writing the whole record
 * out again after a change. The sweep belongs before the first record call, because a readable
 * leftover record overwrites both lists. Later calls edit the lists and go through save(), which
 * either replaces or removes the stored text. One mutex guards the lists, the store and the
 * warn-once flags, and each public method holds it from start to end.
 */
#include "tunnel/tunnel_recorder.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velkar {

TunnelRecorder::TunnelRecorder(std::unique_ptr<RecordStore> store, WarningSink warn)
    : store_(std::move(store)), warn_(std::move(warn)) {}

namespace {

bool stop_asked(const std::atomic<bool>* stop) { return stop && stop->load(); }

// The recorded routes still there as this program made them, found with one look
// at the table, deleted newest first. Returns the rows left to do: those a stop
// request came before. A lookup that fails cannot confirm a route is ours: none
// is touched.
std::vector<RouteRow> delete_leftover_routes(RouteTable& table, const std::vector<RouteRow>& rows,
                                             const std::atomic<bool>* stop) {
  if (rows.empty()) return {};
  const auto present = table.has_routes(rows);
  // Answers are matched to rows by index, so a reply of another length counts as a failed lookup.
  if (!present || present->size() != rows.size()) return {};
  for (std::size_t i = rows.size(); i-- > 0;) {
    // Row i has not been handled yet, so it is kept too: with three rows and a stop seen at i = 1,
    // rows 0 and 1 are returned and row 2 is done.
    if (stop_asked(stop)) return std::vector<RouteRow>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    if ((*present)[i]) table.delete_route(rows[i]);
  }
  return {};
}

}  // namespace

void TunnelRecorder::sweep_leftovers(RouteTable& table, std::shared_ptr<const SessionBilling> billing,
                                     const std::atomic<bool>* stop, std::chrono::milliseconds stop_deadline) {
  std::lock_guard lock(mutex_);
  const auto text = store_->read();
  // The read worked and found no record, so there is nothing to sweep or write.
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
    record_.routes = delete_leftover_routes(table, leftover->routes, stop);
    // Checked again because the route sweep may have ended on a stop; the sessions then stay
    // recorded in full.
    if (billing && !stop_asked(stop)) {
      record_.sessions = stop_leftover_sessions(std::move(billing), std::move(leftover->sessions), stop_deadline, stop);
    } else {
      record_.sessions = std::move(leftover->sessions);
    }
  }
  // Also reached after a damaged record, whose text is thereby replaced, or removed when the lists
  // are empty.
  save();
}

bool TunnelRecorder::record_route(const RouteRow& row) {
  std::lock_guard lock(mutex_);
  if (record_.routes.size() >= kRecordRouteLimit) {
    if (!full_warned_) {
      full_warned_ = true;
      warn_(fmt::format("WARNING: the tunnel record {} holds {} routes, its most; later routes are not recorded",
                        store_->name(), kRecordRouteLimit));
    }
    return false;
  }
  // Appending keeps the routes in the order they were recorded, which the newest-first deletion of
  // a later sweep relies on.
  record_.routes.push_back(row);
  // The result is ignored: the row stays in memory, so the next save writes it again.
  save();
  return true;
}

void TunnelRecorder::forget_routes(std::span<const RouteRow> rows) {
  std::lock_guard lock(mutex_);
  const auto before = record_.routes.size();
  std::erase_if(record_.routes, [&](const RouteRow& kept) {
    return std::ranges::any_of(rows, [&](const RouteRow& gone) { return same_route(kept, gone); });
  });
  // When no row matched, the stored text is still right and the write is spared.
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
  // An empty record is removed rather than written, so the next sweep finds none and returns
  // early.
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
