// A stand-in for wintun.dll: the ten entry points over in-memory rings, recording
// every call, plus control functions (FakeWintun*) the tests use to script
// failures and read back what happened. Built once whole and in variants that
// leave entry points out (FAKE_WINTUN_OMIT_SEND, FAKE_WINTUN_OMIT_CLOSE_END).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <deque>
#include <string>

// Plays the driver from one state object that all the entry points share. A test scripts errors
// and queues packets through the control functions, then lets the program under test open an
// adapter and a session. Receive lends out the oldest queued packet until it is released, and send
// keeps a copy of the packet allocated last. Each entry point adds its call to the log, failed
// ones included, so a test can compare the order of calls as one string.
#define EXPORT extern "C" __declspec(dllexport)

namespace {

struct FakeState {
  std::string log;
  // Zero lets the call succeed; another value becomes the thread's last error, beside a null
  // return.
  DWORD create_error = 0;
  DWORD start_error = 0;
  bool send_ring_full = false;
  bool halted = false;  // the adapter is terminating: receive and allocate answer ERROR_HANDLE_EOF
  // A deque keeps references to its elements valid when more are added at the end, so a packet
  // already lent out stays in place while others are queued.
  std::deque<std::string> to_receive;
  std::string allocated;
  std::string last_sent;
  HANDLE read_wait = nullptr;
  // Only the addresses of these two are used, as distinct non-null handles; their values are not
  // read.
  int adapter = 0;
  int session = 0;
};

FakeState& state() {
  static FakeState s;
  return s;
}

std::string narrow(const wchar_t* text) {
  std::string out;
  // A null text gives an empty string, and a unit of 128 or above becomes '?', which keeps the log
  // plain ASCII.
  for (; text && *text; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
  return out;
}

void note(const std::string& call) { state().log += call + ";"; }

std::string guid_text(const GUID* guid) {
  if (!guid) return "none";
  // The text takes 32 digits and 4 hyphens, 36 characters, plus the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid->Data1), guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1],
                guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return text;
}

}  // namespace

EXPORT void* WINAPI WintunCreateAdapter(const wchar_t* name, const wchar_t* type, const GUID* guid) {
  note("CreateAdapter(" + narrow(name) + "," + narrow(type) + "," + guid_text(guid) + ")");
  if (state().create_error != 0) {
    SetLastError(state().create_error);
    return nullptr;
  }
  return &state().adapter;
}

#ifndef FAKE_WINTUN_OMIT_CLOSE_END
EXPORT void WINAPI WintunCloseAdapter(void*) { note("CloseAdapter"); }
#endif

EXPORT void WINAPI WintunGetAdapterLUID(void*, std::uint64_t* luid) {
  note("GetAdapterLUID");
  *luid = 0x1122334455667788ULL;
}

EXPORT void* WINAPI WintunStartSession(void*, DWORD capacity) {
  note("StartSession(" + std::to_string(capacity) + ")");
  if (state().start_error != 0) {
    SetLastError(state().start_error);
    return nullptr;
  }
  return &state().session;
}

#ifndef FAKE_WINTUN_OMIT_CLOSE_END
EXPORT void WINAPI WintunEndSession(void*) { note("EndSession"); }
#endif

EXPORT HANDLE WINAPI WintunGetReadWaitEvent(void*) {
  note("GetReadWaitEvent");
  // Auto-reset and created unsignalled, on first request. Queuing a packet does not signal it: a
  // waiting reader wakes only when SetEvent is called on this handle.
  if (!state().read_wait) state().read_wait = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return state().read_wait;
}

EXPORT BYTE* WINAPI WintunReceivePacket(void*, DWORD* size) {
  note("ReceivePacket");
  // Tested before the queue, so packets still queued are not handed out after a halt.
  if (state().halted) {
    SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  if (state().to_receive.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  *size = static_cast<DWORD>(state().to_receive.front().size());
  // The packet is not removed here: a second receive without a release returns the same one.
  return reinterpret_cast<BYTE*>(state().to_receive.front().data());
}

EXPORT void WINAPI WintunReleaseReceivePacket(void*, const BYTE* packet) {
  // The packet is recognised by its address, not its bytes. The empty check must come first, as
  // front() needs an element.
  bool front = !state().to_receive.empty() &&
               packet == reinterpret_cast<const BYTE*>(state().to_receive.front().data());
  note(front ? "ReleaseReceivePacket" : "ReleaseReceivePacket(unknown)");
  if (front) state().to_receive.pop_front();
}

EXPORT BYTE* WINAPI WintunAllocateSendPacket(void*, DWORD size) {
  note("AllocateSendPacket(" + std::to_string(size) + ")");
  if (state().halted) {
    SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  if (state().send_ring_full) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  // There is a single send buffer, so a new allocation overwrites the previous one.
  state().allocated.assign(size, '\0');
  return reinterpret_cast<BYTE*>(state().allocated.data());
}

#ifndef FAKE_WINTUN_OMIT_SEND
EXPORT void WINAPI WintunSendPacket(void*, const BYTE* packet) {
  note("SendPacket");
  // A pointer other than the current buffer is logged but leaves the last sent packet unchanged.
  if (packet == reinterpret_cast<const BYTE*>(state().allocated.data())) state().last_sent = state().allocated;
}
#endif

// --- control for the tests ---

EXPORT void FakeWintunReset(DWORD create_error, DWORD start_error, BOOL send_ring_full) {
  // Clears field by field and leaves the wait event alone, so a handle given out earlier still
  // works after a reset.
  FakeState& s = state();
  s.log.clear();
  s.to_receive.clear();
  s.last_sent.clear();
  s.create_error = create_error;
  s.start_error = start_error;
  s.send_ring_full = send_ring_full != FALSE;
  s.halted = false;
}

// As when the user disables the adapter: the driver closes the rings for good.
EXPORT void FakeWintunHalt() { state().halted = true; }

EXPORT void FakeWintunQueuePacket(const BYTE* bytes, DWORD size) {
  state().to_receive.emplace_back(reinterpret_cast<const char*>(bytes), size);
}

// The calls so far, each followed by ';'. Returns the length; copies what fits.
EXPORT DWORD FakeWintunCallLog(char* out, DWORD capacity) {
  const std::string& log = state().log;
  // No terminator is written. A result above the capacity means the text was cut: 20 characters
  // into room for 8 copies 8 and returns 20.
  std::memcpy(out, log.data(), log.size() < capacity ? log.size() : capacity);
  return static_cast<DWORD>(log.size());
}

EXPORT DWORD FakeWintunLastSent(BYTE* out, DWORD capacity) {
  const std::string& sent = state().last_sent;
  std::memcpy(out, sent.data(), sent.size() < capacity ? sent.size() : capacity);
  return static_cast<DWORD>(sent.size());
}

// Null until the program has asked for the event once.
EXPORT HANDLE FakeWintunReadWaitEvent() { return state().read_wait; }
