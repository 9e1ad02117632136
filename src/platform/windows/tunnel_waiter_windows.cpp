#include <winsock2.h>

#include "platform/tunnel_waiter.hpp"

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

class MultipleObjectsWaiter final : public IdleWaiter {
 public:
  MultipleObjectsWaiter(HANDLE adapter_event, SOCKET socket, WSAEVENT socket_event, HANDLE wake)
      : socket_(socket), handles_{adapter_event, socket_event, wake} {}
  ~MultipleObjectsWaiter() override {
    WSAEventSelect(socket_, nullptr, 0);
    WSACloseEvent(handles_[1]);
  }
  MultipleObjectsWaiter(const MultipleObjectsWaiter&) = delete;
  MultipleObjectsWaiter& operator=(const MultipleObjectsWaiter&) = delete;

  void wait(std::chrono::nanoseconds timeout) override {
    // Rounded up so a sub-millisecond remainder does not turn into a busy loop.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    const DWORD result = WaitForMultipleObjects(3, handles_, FALSE, ms > 0 ? static_cast<DWORD>(ms) : 0);
    // Reset before the next pass drains the socket: a datagram arriving after the
    // reset signals the event again, so no wake-up is lost.
    if (result == WAIT_OBJECT_0 + 1) WSAResetEvent(handles_[1]);
  }

 private:
  SOCKET socket_;
  HANDLE handles_[3];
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
  return std::make_unique<MultipleObjectsWaiter>(reinterpret_cast<HANDLE>(adapter_handle), socket, socket_event,
                                                 reinterpret_cast<HANDLE>(wake.native_handle()));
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
