#pragma once
// One connection: the tunnel thread brings the split tunnel up, forwards packets
// while watching that the relay answers, and on a user stop or a failback removes
// every route it added and reports the end of a billed session.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "game/profile.hpp"
#include "game/route_learner.hpp"
#include "tunnel/data_path_ports.hpp"
#include "tunnel/heartbeat.hpp"
#include "tunnel/route_table.hpp"
#include "tunnel/scheduling_port.hpp"
#include "tunnel/session_billing.hpp"
#include "tunnel/tun_adapter.hpp"
#include "tunnel/tunnel_recorder.hpp"
#include "tunnel/tunnel_status.hpp"
#include "config/wg_config.hpp"
#include "wireguard/engine.hpp"

namespace velkar {

inline constexpr std::string_view kMessageConnecting = "กำลังเปิด WinTun และตั้งเส้นทางเกม...";
inline constexpr std::string_view kMessageConnectedTemplate = "เชื่อมต่ออุโมงค์ {} แล้ว";
inline constexpr std::string_view kMessageDisconnected = "ตัดการเชื่อมต่อแล้ว (คืนค่าเส้นทางปกติ)";
inline constexpr std::string_view kMessageNoAnswer = "อุโมงค์ไม่ตอบสนองใน 10 วินาที: สลับกลับเน็ตปกติให้อัตโนมัติแล้ว";
inline constexpr std::string_view kMessageRelayLost = "ขาดการเชื่อมต่อจากโหนดปลายทาง: ถอดอุโมงค์กลับเน็ตปกติอัตโนมัติแล้ว";
inline constexpr std::string_view kMessageCreditUsedUp = "เครดิตชั่วโมงใช้งานหมดแล้ว: สลับกลับเน็ตปกติให้อัตโนมัติ";
inline constexpr std::string_view kMessageLearnerFailed = "ตั้งเส้นทางเซิร์ฟเวอร์เกมไม่สำเร็จ: ถอดอุโมงค์กลับเน็ตปกติอัตโนมัติแล้ว";
inline constexpr std::string_view kMessageAdapterHalted = "อะแดปเตอร์ Velkar-Tunnel ถูกปิด: ถอดอุโมงค์กลับเน็ตปกติอัตโนมัติแล้ว";
inline constexpr std::string_view kMessageInternalError = "เกิดข้อผิดพลาดภายในอุโมงค์: ถอดอุโมงค์กลับเน็ตปกติอัตโนมัติแล้ว";

inline constexpr auto kTimerTick = std::chrono::milliseconds(250);
inline constexpr auto kStatusPublish = std::chrono::milliseconds(500);
inline constexpr auto kNoAnswerLimit = std::chrono::seconds(10);
inline constexpr auto kSilenceBeforeProbe = std::chrono::seconds(25);
inline constexpr auto kProbeAnswerLimit = std::chrono::seconds(10);

struct TunnelStartRequest {
  std::filesystem::path wintun_path;
  WgConfig wg;
  GameProfile profile;
  std::string region;
  std::optional<BackendSession> session;
  bool enforce_l4_filter = true;
  std::shared_ptr<TunnelStatus> status;
  // Called on the tunnel thread right after the finished flag is set, so that
  // an owner can sleep instead of polling the flag; may be empty.
  std::function<void()> on_finished;
};

// Everything the tunnel thread touches outside its own memory. system_tunnel_deps()
// gives the real system; tests replace any part.
struct TunnelDeps {
  TunAdapterFactory open_adapter;
  std::function<std::shared_ptr<RouteTable>()> make_route_table;
  std::function<std::expected<std::unique_ptr<RelayLink>, std::string>(const Ipv4Endpoint&)> open_relay;
  std::function<std::expected<std::shared_ptr<WakeSignal>, std::string>()> make_wake;
  std::function<std::expected<std::unique_ptr<IdleWaiter>, std::string>(NativeHandle adapter, const RelayLink&,
                                                                         const WakeSignal&)>
      make_waiter;
  std::function<std::expected<std::unique_ptr<wg::Engine>, std::string>(const wg::EngineConfig&)> make_engine;
  std::function<std::chrono::nanoseconds()> now;  // steady
  std::function<std::uint32_t()> local_index;
  std::function<std::optional<std::filesystem::path>(const GameProfile&)> player_log_path;
  std::function<void(const RouteLearner&)> run_learner;  // reports failures through on_failure, never throws
  std::function<void(HeartbeatJob)> start_heartbeat;
  // The record of what this run changes, claimed for the whole run; the error is
  // the warning line to write. Unset: no record is kept and nothing is swept.
  std::function<std::expected<std::unique_ptr<RecordStore>, std::string>()> claim_record;
  WarningSink warn;
  // The tunnel thread's real-time switch (RealtimeGovernor); unset or null: the
  // thread keeps the priority it started with.
  std::function<std::unique_ptr<SchedulingPort>()> open_scheduling;
};

TunnelDeps system_tunnel_deps();

// Shared between the caller and the tunnel thread.
struct TunnelControl {
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WakeSignal> wake;  // absent when it could not be created
  std::string wake_error;
};

struct TunnelHandle {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> finished_flag;
  std::shared_ptr<WakeSignal> wake;
  std::thread thread;
};

// Starts the tunnel thread and returns at once; outcomes show in the status.
TunnelHandle start_tunnel(TunnelStartRequest request);
TunnelHandle start_tunnel(TunnelStartRequest request, TunnelDeps deps);
// Asks for a stop and waits for the thread (routes removed, billed session ended).
void stop_tunnel(TunnelHandle& handle);

// The tunnel thread's body, run to its end on the calling thread. It first sweeps
// what a run that never reached its clean-up left behind (TunnelRecorder), and
// records this run's session and routes. Anything thrown while the connection is
// up ends it as a failback with kMessageInternalError, after every resource
// (routes included) has been released.
void run_tunnel(const TunnelStartRequest& request, const TunnelDeps& deps, const TunnelControl& control);

// The engine's local index: low 32 bits of the wall clock in nanoseconds since
// 1970 (1 before it) XOR pid * 0x7F4A7C15 (mod 2^32); never 0.
std::uint32_t make_local_index(std::int64_t unix_nanoseconds, std::uint32_t process_id);

}  // namespace velkar
