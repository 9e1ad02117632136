#include <winsock2.h>

#include "platform/tunnel_waiter.hpp"
#include "platform/windows/tunnel_waiter_windows.hpp"

#include <fmt/format.h>

namespace velkar::os {
namespace {

class EventWake final : public WakeSignal {
 public:
  explicit EventWake(HANDLE event) : event_(event) {}
  ~EventWake() override { CloseHandle(event_); }
  EventWake(const EventWake&) = delete;
  EventWake& operator=(const EventWake&) = delete;

  // Manual-reset and never reset: a stop is sticky.
  void signal() override { SetEvent(event_); }
  NativeHandle native_handle() const override { return reinterpret_cast<NativeHandle>(event_); }

 private:
  HANDLE event_;
};

// Not in every mingw-w64 header set; the value is the system's.
constexpr DWORD kCreateHighResolutionTimer = 0x00000002;

// Where each source sits in the handle array. The timer comes last: when a source
// and the timer are signalled together the wait names the source.
enum : DWORD { kAdapter, kSocket, kWake, kTimer };
constexpr DWORD kSources = 3;

// Waits on the adapter event, the socket's event and the wake event at once; with
// a high-resolution timer as a fourth handle where the system grants one.
class MultipleObjectsWaiter final : public IdleWaiter {
 public:
  MultipleObjectsWaiter(HANDLE adapter_event, SOCKET socket, WSAEVENT socket_event, HANDLE wake, HANDLE timer)
      : socket_(socket), handles_{adapter_event, socket_event, wake, timer} {}
  ~MultipleObjectsWaiter() override {
    WSAEventSelect(socket_, nullptr, 0);
    WSACloseEvent(handles_[kSocket]);
    if (handles_[kTimer]) CloseHandle(handles_[kTimer]);
  }
  MultipleObjectsWaiter(const MultipleObjectsWaiter&) = delete;
  MultipleObjectsWaiter& operator=(const MultipleObjectsWaiter&) = delete;

  void wait(std::chrono::nanoseconds timeout) override {
    if (timeout > std::chrono::nanoseconds::zero() && arm_timer(timeout)) {
      took(WaitForMultipleObjects(kSources + 1, handles_, FALSE, INFINITE));
      return;
    }
    // Rounded up so a sub-millisecond remainder does not turn into a busy loop.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    took(WaitForMultipleObjects(kSources, handles_, FALSE, ms > 0 ? static_cast<DWORD>(ms) : 0));
  }

  // The timer is left out: the clock is read between polls instead.
  void wait_awake(std::chrono::nanoseconds timeout) override {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const DWORD result = WaitForMultipleObjects(kSources, handles_, FALSE, 0);
      if (result != WAIT_TIMEOUT) {
        took(result);
        return;
      }
      if (std::chrono::steady_clock::now() - start >= timeout) return;
      YieldProcessor();
    }
  }

 private:
  // A manual-reset timer stays signalled until it is set again, so a due time that
  // passed after a source ended the wait before cannot cut this one short.
  bool arm_timer(std::chrono::nanoseconds timeout) {
    if (!handles_[kTimer]) return false;
    using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;  // 100 ns
    LARGE_INTEGER due;
    due.QuadPart = -std::chrono::ceil<Ticks>(timeout).count();  // negative: relative to now
    return SetWaitableTimer(handles_[kTimer], &due, 0, nullptr, nullptr, FALSE) != 0;
  }

  // Reset before the next pass drains the socket: a datagram arriving after the
  // reset signals the event again, so no wake-up is lost.
  void took(DWORD result) {
    if (result == WAIT_OBJECT_0 + kSocket) WSAResetEvent(handles_[kSocket]);
  }

  SOCKET socket_;
  HANDLE handles_[kSources + 1];
};

}  // namespace

std::expected<std::shared_ptr<WakeSignal>, std::string> create_wake_signal() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return std::unexpected(fmt::format("CreateEventW failed (Win32 error {})", GetLastError()));
  return std::make_shared<EventWake>(event);
}

std::expected<std::unique_ptr<IdleWaiter>, std::string> create_idle_waiter(NativeHandle adapter_handle,
                                                                            const RelayLink& relay,
                                                                            const WakeSignal& wake) {
  return win::create_idle_waiter(adapter_handle, relay, wake, win::WaitClock::HighResolution);
}

void set_current_thread_name(const char* name) {
  // Resolved at run time: older systems and Wine may lack the call.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  std::wstring wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  set(GetCurrentThread(), wide.c_str());
}

}  // namespace velkar::os

namespace velkar::win {

HANDLE create_high_resolution_timer() {
  // Older systems (and some Wine versions) refuse the flag: null, and the caller
  // keeps the millisecond wait. Manual reset: an auto-reset timer whose due time
  // passes while nobody waits may keep that signal through the next setting.
  return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET | os::kCreateHighResolutionTimer,
                                TIMER_ALL_ACCESS);
}

std::expected<std::unique_ptr<IdleWaiter>, std::string> create_idle_waiter(NativeHandle adapter_handle,
                                                                            const RelayLink& relay,
                                                                            const WakeSignal& wake, WaitClock clock) {
  const auto socket = static_cast<SOCKET>(relay.native_handle());
  WSAEVENT socket_event = WSACreateEvent();
  if (socket_event == WSA_INVALID_EVENT) {
    return std::unexpected(fmt::format("WSACreateEvent failed (err {})", WSAGetLastError()));
  }
  if (WSAEventSelect(socket, socket_event, FD_READ) != 0) {
    const int code = WSAGetLastError();
    WSACloseEvent(socket_event);
    return std::unexpected(fmt::format("WSAEventSelect failed (err {})", code));
  }
  HANDLE timer = clock == WaitClock::HighResolution ? create_high_resolution_timer() : nullptr;
  return std::make_unique<os::MultipleObjectsWaiter>(reinterpret_cast<HANDLE>(adapter_handle), socket, socket_event,
                                                     reinterpret_cast<HANDLE>(wake.native_handle()), timer);
}

}  // namespace velkar::win
