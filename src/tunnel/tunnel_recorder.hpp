#pragma once
// Keeps the tunnel record (tunnel_record.hpp) true while a connection runs, and
// at the next start sweeps away what a run that never reached its clean-up left:
// its routes, when they are still there exactly as recorded, and its billed
// sessions. Never a route the program did not create: a route that existed
// before is not recorded, and one that differs from the record in destination,
// interface, next hop or metric is someone else's.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tunnel/leftover_stops.hpp"
#include "tunnel/route_table.hpp"
#include "tunnel/session_billing.hpp"
#include "tunnel/tunnel_record.hpp"

namespace velkar {

// Where the record lives: a file that survives the process however it ends,
// owned by this run alone for as long as the store exists.
class RecordStore {
 public:
  virtual ~RecordStore() = default;
  virtual std::string name() const = 0;  // the file's path, for warnings
  // Absent when there is no record.
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  // Durable: once it returns, a power loss keeps the new text.
  virtual std::expected<void, std::string> replace(std::string_view text) = 0;
  virtual std::expected<void, std::string> remove() = 0;
};

// One finished line ("WARNING: ..."), for the console's standard error.
using WarningSink = std::function<void(std::string_view line)>;

class TunnelRecorder {
 public:
  TunnelRecorder(std::unique_ptr<RecordStore> store, WarningSink warn);
  TunnelRecorder(const TunnelRecorder&) = delete;
  TunnelRecorder& operator=(const TunnelRecorder&) = delete;

  // Deletes each recorded route still present exactly as recorded, newest first;
  // with billing, stops the recorded sessions ("failback_or_error", no traffic;
  // stop_leftover_sessions), without it keeps them for a start that has it; then
  // writes what is left. A record that cannot be read, or holds more than a
  // record may, is one warning line and nothing to undo. A stop request ends the
  // sweep at once (between two routes, or in the wait for the backend); what it
  // did not get to stays recorded.
  void sweep_leftovers(RouteTable& table, std::shared_ptr<const SessionBilling> billing,
                       const std::atomic<bool>* stop = nullptr,
                       std::chrono::milliseconds stop_deadline = kLeftoverStopDeadline);

  // Written before the route is added; false when it was not recorded because
  // the record is full (kRecordRouteLimit, warned about once). A record that
  // cannot be written is warned about once; the tunnel goes on, and later
  // writes try again.
  bool record_route(const RouteRow& row);
  // After the routes were deleted, or were not created after all.
  void forget_routes(std::span<const RouteRow> rows);
  void record_session(std::string_view session_id);
  // Once its stop has been sent.
  void forget_session(std::string_view session_id);

  TunnelRecord current() const;

 private:
  bool save();  // with mutex_ held

  mutable std::mutex mutex_;
  std::unique_ptr<RecordStore> store_;
  WarningSink warn_;
  TunnelRecord record_;
  bool write_failure_warned_ = false;
  bool full_warned_ = false;
};

}  // namespace velkar
