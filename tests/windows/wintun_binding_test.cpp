// The wintun.dll binding against stand-in libraries built beside this test: the
// loading rules, the adapter and session calls with their fixed values, the
// packet moves and every failure text. The real driver is not needed.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tunnel_system.hpp"
#include "platform/windows/wintun_api.hpp"

namespace velkar {
namespace {

std::filesystem::path beside_test(const wchar_t* file) {
  std::array<wchar_t, MAX_PATH> buffer{};
  GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::filesystem::path(buffer.data()).parent_path() / file;
}

// GetModuleHandleW adds no reference, so asking does not itself keep the library loaded.
bool is_loaded(const std::filesystem::path& dll) { return GetModuleHandleW(dll.c_str()) != nullptr; }

// The stand-in's control functions, reached through a reference of the test's own.
class FakeWintun {
 public:
  // Takes the test's own reference on the library. While it is held, the binding can load and free
  // the same file without unloading it, so the call log can still be read after the adapter is
  // gone.
  FakeWintun() : path_(beside_test(L"fake_wintun.dll")), module_(LoadLibraryW(path_.c_str())) {}
  ~FakeWintun() {
    if (module_) FreeLibrary(module_);
  }
  bool loaded() const { return module_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }

  // Also starts a new call log: the session test sees only the calls made after its second reset.
  // A zero error lets the matching call succeed.
  void reset(DWORD create_error = 0, DWORD start_error = 0, bool send_ring_full = false) {
    function<void(DWORD, DWORD, BOOL)>("FakeWintunReset")(create_error, start_error, send_ring_full);
  }
  void queue(const std::vector<std::uint8_t>& packet) {
    function<void(const BYTE*, DWORD)>("FakeWintunQueuePacket")(packet.data(), static_cast<DWORD>(packet.size()));
  }
  std::string calls() {
    std::string out(4096, '\0');
    out.resize(function<DWORD(char*, DWORD)>("FakeWintunCallLog")(out.data(), static_cast<DWORD>(out.size())));
    return out;
  }
  std::vector<std::uint8_t> last_sent() {
    std::vector<std::uint8_t> out(65536);
    out.resize(function<DWORD(BYTE*, DWORD)>("FakeWintunLastSent")(out.data(), static_cast<DWORD>(out.size())));
    return out;
  }
  HANDLE read_wait_event() { return function<HANDLE()>("FakeWintunReadWaitEvent")(); }
  void halt() { function<void()>("FakeWintunHalt")(); }

 private:
  // Signature is a plain function type, such as void(DWORD, DWORD, BOOL). The pointer is called
  // just as GetProcAddress returns it, so tests assert loaded() before they use a control.
  template <typename Signature>
  Signature* function(const char* name) {
    return reinterpret_cast<Signature*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  std::filesystem::path path_;
  // Must stay declared after path_: members are initialised in declaration order and LoadLibraryW
  // reads path_.
  HMODULE module_;
};

TEST(WintunLoading, FailuresNameTheFirstMissingSymbolOrTheLoadErrorAndFreeTheLibrary) {
  const std::filesystem::path missing = beside_test(L"no-such-dir\\wintun.dll");
  struct Case {
    std::filesystem::path dll;
    std::string text;
  };
  const Case cases[] = {
      {beside_test(L"fake_wintun_no_send.dll"), "missing symbol 'WintunSendPacket' in wintun.dll"},
      {beside_test(L"fake_wintun_no_close_end.dll"), "missing symbol 'WintunCloseAdapter' in wintun.dll"},
      {missing, "LoadLibraryW failed for '" + missing.string() + "' (Win32 error 126)"},
  };
  for (const Case& c : cases) {
    // If something else already held the library, the check after the failed load would prove
    // nothing.
    ASSERT_FALSE(is_loaded(c.dll)) << c.dll;
    auto loaded = win::load_wintun(c.dll);
    ASSERT_FALSE(loaded) << c.dll;
    EXPECT_EQ(loaded.error(), c.text);
    // The failed result is still alive here, so load_wintun itself must have freed the library on
    // its way out.
    EXPECT_FALSE(is_loaded(c.dll)) << "left loaded: " << c.dll;
    // Opening an adapter must pass the loader's text on unchanged.
    auto adapter = os::open_tun_adapter(c.dll);
    ASSERT_FALSE(adapter);
    EXPECT_EQ(adapter.error(), c.text);
  }
}

TEST(WintunLoading, TheWholeLibraryLoadsAndIsFreedWithItsOwner) {
  // No FakeWintun here: its extra reference would keep the library loaded and the last check would
  // fail.
  const auto dll = beside_test(L"fake_wintun.dll");
  {
    auto loaded = win::load_wintun(dll);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(is_loaded(dll));
  }
  EXPECT_FALSE(is_loaded(dll));
}

TEST(WintunAdapter, CreatesTheAdapterStartsTheSessionAndReleasesNewestFirst) {
  FakeWintun fake;
  ASSERT_TRUE(fake.loaded());
  fake.reset();
  {
    auto adapter = os::open_tun_adapter(fake.path());
    ASSERT_TRUE(adapter) << adapter.error();
    // All eight bytes differ, so a swapped or cut half of the identifier would show.
    EXPECT_EQ((*adapter)->interface_id(), 0x1122334455667788u);
    auto session = (*adapter)->start_packet_session();
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ((*session)->wait_handle(), reinterpret_cast<NativeWaitHandle>(fake.read_wait_event()));
    // Without this check, two null handles would satisfy the comparison above.
    EXPECT_NE(fake.read_wait_event(), nullptr);
    // Ends the session while the adapter is still open; the end of the scope then closes the
    // adapter, which gives the order expected in the log.
    session->reset();
  }
  EXPECT_EQ(fake.calls(),
            "CreateAdapter(Velkar-Tunnel,Velkar,25DEFFA9-6B3B-4563-B3C1-5C740DEC834B);GetAdapterLUID;StartSession(2097152);GetReadWaitEvent;"
            "EndSession;CloseAdapter;");
}

TEST(WintunAdapter, CreationAndSessionFailuresCarryTheWin32Error) {
  FakeWintun fake;
  ASSERT_TRUE(fake.loaded());
  fake.reset(/*create_error=*/5);
  auto refused = os::open_tun_adapter(fake.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WintunCreateAdapter failed (Win32 error 5; requires Administrator)");

  // The new log leaves out the refused creation above.
  fake.reset(0, /*start_error=*/1450);
  {
    auto adapter = os::open_tun_adapter(fake.path());
    ASSERT_TRUE(adapter) << adapter.error();
    auto session = (*adapter)->start_packet_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "WintunStartSession failed (Win32 error 1450)");
  }
  // A session that failed to start is neither asked for its wait event nor ended, but the adapter
  // is still closed.
  EXPECT_EQ(fake.calls(),
            "CreateAdapter(Velkar-Tunnel,Velkar,25DEFFA9-6B3B-4563-B3C1-5C740DEC834B);GetAdapterLUID;StartSession(2097152);CloseAdapter;");
}

TEST(WintunSession, PacketsAreCopiedOutAndReleasedAtOnceAndSentIntoTheRing) {
  FakeWintun fake;
  ASSERT_TRUE(fake.loaded());
  fake.reset();
  auto adapter = os::open_tun_adapter(fake.path());
  ASSERT_TRUE(adapter) << adapter.error();
  auto started = (*adapter)->start_packet_session();
  ASSERT_TRUE(started) << started.error();
  PacketSession& session = **started;

  const std::vector<std::uint8_t> packet{0x45, 1, 2, 3, 4, 5, 6, 7};
  // Queued twice: one copy is read whole, the other into a buffer that is too small.
  fake.queue(packet);
  fake.queue(packet);
  std::vector<std::uint8_t> buffer(65536);
  ASSERT_EQ(session.receive_packet(buffer), packet.size());
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), buffer.begin()));
  std::array<std::uint8_t, 3> small{};
  EXPECT_EQ(session.receive_packet(small), 3u) << "cut to the caller's buffer";
  // The five bytes cut off above are not kept for a later read; the ring is simply empty.
  EXPECT_EQ(session.receive_packet(buffer), std::nullopt);

  session.send_packet(packet);
  EXPECT_EQ(fake.last_sent(), packet);
  // An empty packet never reaches the driver: the log below holds a single allocation, the one of
  // 8 bytes.
  session.send_packet({});
  // Taken now because the reset on the next line starts the log again.
  std::string before_full = fake.calls();
  fake.reset(0, 0, /*send_ring_full=*/true);
  session.send_packet(packet);  // dropped without a trace
  EXPECT_EQ(fake.calls(), "AllocateSendPacket(8);");
  // Three receives but two releases: the last receive got no packet, so there was nothing to give
  // back.
  EXPECT_EQ(before_full,
            "CreateAdapter(Velkar-Tunnel,Velkar,25DEFFA9-6B3B-4563-B3C1-5C740DEC834B);GetAdapterLUID;StartSession(2097152);GetReadWaitEvent;"
            "ReceivePacket;ReleaseReceivePacket;ReceivePacket;ReleaseReceivePacket;ReceivePacket;"
            "AllocateSendPacket(8);SendPacket;");
}

// "No packet waiting" and "ring full" leave the session usable; the code the
// driver gives once the adapter is terminating marks it halted, whichever of
// receive or send meets it first.
TEST(WintunSession, EndOfFileFromTheDriverMarksTheSessionHalted) {
  FakeWintun fake;
  ASSERT_TRUE(fake.loaded());
  const std::vector<std::uint8_t> packet{0x45, 1, 2, 3};
  std::vector<std::uint8_t> buffer(65536);
  struct Case {
    const char* name;
    bool halt;
    bool by_receive;
  };
  for (const Case c : {Case{"empty ring", false, true}, Case{"full send ring", false, false},
                       Case{"halted, seen by receive", true, true}, Case{"halted, seen by send", true, false}}) {
    // True only for the "full send ring" case. In "halted, seen by send" the ring has room, so the
    // failed send can come only from the halt.
    fake.reset(0, 0, /*send_ring_full=*/!c.halt && !c.by_receive);
    // Each case opens its own adapter and session, so a halted mark cannot carry over to the next.
    auto adapter = os::open_tun_adapter(fake.path());
    ASSERT_TRUE(adapter) << adapter.error();
    auto session = (*adapter)->start_packet_session();
    ASSERT_TRUE(session) << session.error();
    // Halts only after the session has started, so that the receive or send below is the first to
    // meet it.
    if (c.halt) fake.halt();
    if (c.by_receive) {
      EXPECT_EQ((*session)->receive_packet(buffer), std::nullopt) << c.name;
    } else {
      (*session)->send_packet(packet);
    }
    EXPECT_EQ((*session)->halted(), c.halt) << c.name;
  }
}

}  // namespace
}  // namespace velkar
