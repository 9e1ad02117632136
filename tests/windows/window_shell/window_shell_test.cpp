// The Win32 window shell, run for real under Wine. A recording events object
// stands in for the window's core; each run ends with posts.close from another
// thread after a few hundred milliseconds, as the auto-close does.
#include "platform/window_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkar::os {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ui::EditId;

// Runs a real window on the test's own thread and checks what the shell reports and does. A test
// hangs its steps on a RecordingEvents and calls run_for, which blocks until the window is gone.
// The hooks act on the live window during that time and copy what they see into locals or recorder
// fields, because the handle is dead by the time the expectations run. The recorder must therefore
// outlive run_for, as must the locals its hooks capture by reference.
constexpr wchar_t kClassName[] = L"TkzCommercialWindowV4";

// Stores the shell's callbacks in plain fields without a lock, since the shell is expected to make
// them on the window thread. A test reads the fields from its hooks on that thread, or after
// run_for has returned.
class RecordingEvents : public WindowEvents {
 public:
  // Steps a test takes on the window thread.
  std::function<void(ui::WindowHost&, HWND)> on_started;
  std::function<void(ui::WindowHost&, HWND)> on_tick;
  std::function<void(ui::Canvas&, int, int)> on_paint;

  void started(ui::WindowHost& host, int dpi) override {
    ++started_calls;
    this->dpi = dpi;
    this->host = &host;
    // Looks the window up by class name, so another open window of the same class could be found
    // in its place.
    window = FindWindowW(kClassName, nullptr);
    order.push_back("started");
    // Comes last, so that a hook finds dpi, host and window already set.
    if (on_started) on_started(host, window);
  }
  void paint(ui::Canvas& canvas, int width, int height) override {
    if (on_paint) on_paint(canvas, width, height);
  }
  void painted(const std::uint8_t* bgra, int width, int height) override {
    ++paints;
    painted_size = {width, height};
    // Keeps the first picture only, while painted_size follows the latest one. The pixels are
    // copied at four bytes each: 820 by 540 gives 1,771,200 bytes.
    if (frame.empty()) frame.assign(bgra, bgra + static_cast<std::size_t>(width) * height * 4);
  }
  void mouse_moved(int x, int y) override { moves.emplace_back(x, y); }
  void clicked(int x, int y) override { clicks.emplace_back(x, y); }
  // No point counts as a drag handle, so a press anywhere is expected to arrive in clicked.
  bool drags_window(int, int) override { return false; }
  void key(ShellKey key) override { keys.push_back(key); }
  void focus_changed(std::optional<EditId> focused) override { focus.push_back(focused); }
  void tick() override {
    ++ticks;
    if (on_tick) on_tick(*host, window);
  }
  void refresh() override { ++refreshes; }
  void closing() override {
    // Asks for the state at the moment of the call: a window that is already destroyed counts as
    // not visible, just like a hidden one.
    visible_at_closing = IsWindow(window) && IsWindowVisible(window);
    order.push_back("closing");
  }
  void dpi_changed(int new_dpi) override { dpi_changes.push_back(new_dpi); }
  void session_ending() override {
    ending_threads.push_back(GetCurrentThreadId());
    if (on_session_ending) on_session_ending();
  }
  std::function<void()> on_session_ending;
  std::vector<int> dpi_changes;
  std::vector<DWORD> ending_threads;

  WindowPosts posts;
  ui::WindowHost* host = nullptr;
  HWND window = nullptr;
  int started_calls = 0;
  int dpi = 0;
  int paints = 0;
  std::pair<int, int> painted_size;
  std::vector<std::uint8_t> frame;
  std::vector<std::pair<int, int>> moves;
  std::vector<std::pair<int, int>> clicks;
  std::vector<ShellKey> keys;
  std::vector<std::optional<EditId>> focus;
  int ticks = 0;
  int refreshes = 0;
  std::vector<std::string> order;
  // Starts true so that a run in which closing never comes fails the check for a hidden window.
  bool visible_at_closing = true;
};

// Runs the shell on this thread until posts.close arrives from another thread
// after `life`, or until the window closes by itself.
std::expected<void, std::string> run_for(RecordingEvents& events, std::chrono::milliseconds life) {
  // Declared outside the callback so that it lives as long as the shell runs. When the window
  // closes by itself, the destructor requests a stop and joins, which cuts the wait short instead
  // of sitting out the rest of `life`.
  std::jthread closer;
  return run_window_shell({.title = "Velkar — Torvanet"}, events, [&](WindowPosts posts) {
    events.order.push_back("posts");
    events.posts = posts;
    // Takes `close` and `life` by value, because the thread goes on after this callback and its
    // parameter are gone.
    closer = std::jthread([close = posts.close, life](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      if (!wake.wait_for(lock, stop, life, [] { return false; })) close();
    });
  });
}

// Rounds halves up for the non-negative sizes used here: 194 at 120 DPI is 242.5 and gives (23280
// + 48) / 96 = 243.
int scaled(int v, int dpi) { return (v * dpi + 48) / 96; }

// Gives a child's rectangle in the client coordinates of its parent, the form the field tables
// use. GetWindowRect answers in screen coordinates; MapWindowPoints then converts the RECT as two
// points, its top left and bottom right corners.
RECT child_rect(HWND window, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(window, id), &r);
  MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Reads at most 63 characters and the terminating null; a longer title would come back cut.
std::wstring window_text(HWND window) {
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  return text;
}

// The exact order list also rules out a second started or closing call. That the window is hidden
// before closing lets the core take its time there with nothing left on screen.
TEST(Win32Shell, StartsOnceAndEndsHiddenOnClosePost) {
  RecordingEvents events;
  const auto result = run_for(events, 300ms);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events.started_calls, 1);
  EXPECT_GE(events.dpi, 96);
  EXPECT_THAT(events.order, ElementsAre("posts", "started", "closing"));
  EXPECT_FALSE(events.visible_at_closing);
  EXPECT_FALSE(IsWindow(events.window));
}

TEST(Win32Shell, WindowHasItsClassStylesTitleAndScaledSize) {
  RecordingEvents events;
  RECT client{};
  LONG_PTR style = 0, class_style = 0;
  std::wstring title;
  events.on_started = [&](ui::WindowHost&, HWND window) {
    GetClientRect(window, &client);
    style = GetWindowLongPtrW(window, GWL_STYLE);
    class_style = static_cast<LONG_PTR>(GetClassLongPtrW(window, GCL_STYLE));
    title = window_text(window);
  };
  ASSERT_TRUE(run_for(events, 200ms));
  ASSERT_NE(events.window, nullptr);
  RecordProperty("dpi", events.dpi);
  EXPECT_EQ(client.right, scaled(820, events.dpi));
  EXPECT_EQ(client.bottom, scaled(540, events.dpi));
  constexpr LONG_PTR kStyle = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  // Caption and sizing frame are in the mask but not in the expected value, so the comparison also
  // proves that they are absent. Bits outside the mask, such as WS_VISIBLE, are ignored.
  EXPECT_EQ(style & (kStyle | WS_CAPTION | WS_THICKFRAME), kStyle);
  EXPECT_EQ(class_style, CS_VREDRAW | CS_HREDRAW | CS_DROPSHADOW);
  EXPECT_EQ(title, L"Velkar \u2014 Torvanet");
}

// One edit field by its control id, with the client rectangle expected at each of the two scales
// that have a table.
struct FieldCase {
  int id;
  RECT at96;
  RECT at144;
};

// The 96-DPI column is the layout table of the sign-in screen; the URL field is
// raised to the 18-pixel minimum height.
constexpr FieldCase kFields[] = {
    {1001, {380, 194, 760, 216}, {570, 291, 1140, 324}},
    {1002, {380, 272, 760, 294}, {570, 408, 1140, 441}},
    {1003, {380, 350, 760, 372}, {570, 525, 1140, 558}},
    {1004, {42, 454, 278, 472}, {63, 681, 417, 705}},
};

TEST(Win32Shell, EditFieldsAreHiddenEditControlsInTheirFrames) {
  RecordingEvents events;
  std::vector<RECT> rects;
  std::vector<bool> shown;
  std::vector<std::wstring> classes;
  std::vector<LONG_PTR> styles;
  events.on_started = [&](ui::WindowHost&, HWND window) {
    for (const FieldCase& f : kFields) {
      HWND field = GetDlgItem(window, f.id);
      wchar_t name[16] = {};
      GetClassNameW(field, name, 16);
      classes.emplace_back(name);
      styles.push_back(GetWindowLongPtrW(field, GWL_STYLE));
      // IsWindowVisible also needs the parent to be visible. EditFieldsHoldTextShowAndMask gets
      // true for a shown field from the same hook, so false here comes from the field itself.
      shown.push_back(IsWindowVisible(field));
      rects.push_back(child_rect(window, f.id));
    }
  };
  ASSERT_TRUE(run_for(events, 200ms));
  // Rectangles are compared with fixed tables rather than scaled(), because a field's height is
  // not a plain scaling: the URL field has a minimum.
  if (events.dpi != 96 && events.dpi != 144) GTEST_SKIP() << "no layout table for " << events.dpi << " DPI";
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    SCOPED_TRACE(kFields[i].id);
    const RECT want = events.dpi == 96 ? kFields[i].at96 : kFields[i].at144;
    EXPECT_EQ(classes[i], L"Edit");
    EXPECT_EQ(styles[i] & (WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL), WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL);
    EXPECT_FALSE(shown[i]);
    EXPECT_EQ(rects[i].left, want.left);
    EXPECT_EQ(rects[i].top, want.top);
    EXPECT_EQ(rects[i].right, want.right);
    EXPECT_EQ(rects[i].bottom, want.bottom);
  }
}

TEST(Win32Shell, EditFieldsHoldTextShowAndMask) {
  RecordingEvents events;
  std::string read_back;
  // Both flags start at the value that fails, so a hook that never ran cannot pass for a good
  // result.
  bool shown = false, hidden_again = true;
  std::vector<LRESULT> mask_chars;
  events.on_started = [&](ui::WindowHost& host, HWND window) {
    HWND secret = GetDlgItem(window, 1002);
    // Thai letters take three bytes each in UTF-8 and one unit in UTF-16, and the emoji needs a
    // surrogate pair, so a conversion that miscounts or cuts either form shows up in the text read
    // back.
    host.set_edit_text(EditId::UserName, "ผู้ใช้ one 🙂");
    read_back = host.edit_text(EditId::UserName);
    host.show_edit(EditId::Secret, true);
    shown = IsWindowVisible(secret);
    host.show_edit(EditId::Secret, false);
    hidden_again = IsWindowVisible(secret);
    host.set_edit_masked(EditId::Secret, true);
    mask_chars.push_back(SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0));
    host.set_edit_masked(EditId::Secret, false);
    mask_chars.push_back(SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0));
  };
  ASSERT_TRUE(run_for(events, 200ms));
  EXPECT_EQ(read_back, "ผู้ใช้ one 🙂");
  EXPECT_TRUE(shown);
  EXPECT_FALSE(hidden_again);
  // 0x2022 is the bullet character; 0 is the control's answer when it has no password character
  // and shows its text.
  EXPECT_THAT(mask_chars, ElementsAre(0x2022, 0));
}

// Two refresh posts must give two refresh calls, so posts may not be merged. The tick count has
// only a lower bound because timer messages depend on the load of the machine.
TEST(Win32Shell, TicksAndRefreshPostsReachTheCore) {
  RecordingEvents events;
  events.on_started = [&](ui::WindowHost&, HWND) {
    events.posts.refresh();
    events.posts.refresh();
  };
  ASSERT_TRUE(run_for(events, 700ms));
  EXPECT_GE(events.ticks, 1);
  EXPECT_EQ(events.refreshes, 2);
}

TEST(Win32Shell, PostsAfterTheWindowWentReachNobody) {
  RecordingEvents first;
  ASSERT_TRUE(run_for(first, 200ms));
  // No window exists at this point, so these calls only have to return without harm.
  first.posts.refresh();
  first.posts.close();

  // A second window may get the first one's handle value back.
  RecordingEvents second;
  second.on_started = [&](ui::WindowHost&, HWND) {
    // The stale posts are used again while the second window is live, the case where a bare window
    // handle could hit the wrong window.
    first.posts.refresh();
    first.posts.close();
  };
  ASSERT_TRUE(run_for(second, 600ms));
  EXPECT_EQ(second.refreshes, 0);
  EXPECT_GE(second.ticks, 1) << "the first window's close post ended the second window";
}

TEST(Win32Shell, HostMinimisesAndClosesTheWindow) {
  RecordingEvents events;
  bool iconic = false;
  events.on_tick = [&](ui::WindowHost& host, HWND window) {
    // tick() raises the counter before it calls the hook, so the first tick is 1. The state is
    // read straight after minimise(), which must therefore have taken effect by the time it
    // returns.
    if (events.ticks == 1) {
      host.minimise();
      iconic = IsIconic(window);
    } else if (events.ticks == 2) {
      host.close();
    }
  };
  const auto began = std::chrono::steady_clock::now();
  // The 20 seconds are only a backstop. The second tick should close the window long before, and
  // the 10-second limit below tells that apart from an end by the closer thread.
  ASSERT_TRUE(run_for(events, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "host.close did not end the window";
  EXPECT_TRUE(iconic);
  // Exactly two: ticks go on while the window is minimised and none follows the close.
  EXPECT_EQ(events.ticks, 2);
  EXPECT_THAT(events.order, ElementsAre("posts", "started", "closing"));
}

// Red above the middle row, blue from it down: a picture copied upside down or
// cut short shows at once.
void paint_halves(ui::Canvas& canvas, int width, int height) {
  // Colours are ARGB. The halves meet at height / 2: for 540 rows, 0 to 269 are red and 270 to 539
  // blue. With an odd height the blue part gets the extra row.
  canvas.fill_rect(0, 0, static_cast<float>(width), static_cast<float>(height / 2), 0xFFFF0000);
  canvas.fill_rect(0, static_cast<float>(height / 2), static_cast<float>(width),
                   static_cast<float>(height - height / 2), 0xFF0000FF);
}

TEST(Win32Shell, PaintCoversTheClientAreaAndReachesTheScreen) {
  RecordingEvents events;
  events.on_paint = paint_halves;
  std::vector<COLORREF> on_screen;
  events.on_tick = [&](ui::WindowHost&, HWND window) {
    // Samples once, on the first tick after a paint; a filled on_screen marks the work as done, so
    // later ticks do not add more pixels.
    if (events.paints == 0 || !on_screen.empty()) return;
    HDC dc = GetDC(window);
    // For a window 540 high the sampled rows are 2 and 269, the last red one, then 270, the first
    // blue one, and 290.
    const int w = events.painted_size.first, h = events.painted_size.second;
    // Near the middle row: at 144 DPI the window's bottom lies below a 800-row screen.
    for (POINT p : {POINT{2, 2}, POINT{w - 3, h / 2 - 1}, POINT{2, h / 2}, POINT{w - 3, h / 2 + 20}}) {
      on_screen.push_back(GetPixel(dc, p.x, p.y));
    }
    ReleaseDC(window, dc);
  };
  ASSERT_TRUE(run_for(events, 700ms));
  ASSERT_GE(events.paints, 1);
  EXPECT_EQ(events.painted_size, std::make_pair(scaled(820, events.dpi), scaled(540, events.dpi)));
  const auto [w, h] = events.painted_size;
  auto bgr = [&](int x, int y) {
    // Rows run from the top with no padding. In an 820 by 540 picture the last pixel starts at
    // (539 * 820 + 819) * 4 = 1,771,196. The width is that of the latest paint, so this holds only
    // while the size stays the same.
    const std::uint8_t* p = &events.frame[(static_cast<std::size_t>(y) * w + x) * 4];
    return RGB(p[2], p[1], p[0]);
  };
  EXPECT_EQ(bgr(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(bgr(w - 1, h - 1), RGB(0, 0, 255));
  EXPECT_THAT(on_screen, ElementsAre(RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 0, 255)));
}

// `taken` lists the keys the core must be told of; an empty list means that the shell keeps the
// key to itself or leaves it to the control.
struct KeyCase {
  const char* name;
  bool field_shown;
  WPARAM key;
  std::vector<ShellKey> taken;
};

TEST(Win32Shell, TabAndEnterAreTakenOnlyWhileAFieldIsShown) {
  const KeyCase cases[] = {
      {"tab on the form", true, VK_TAB, {ShellKey::Tab}},
      {"enter on the form", true, VK_RETURN, {ShellKey::Enter}},
      {"tab without fields", false, VK_TAB, {}},
      {"enter without fields", false, VK_RETURN, {}},
      {"a letter on the form", true, 'A', {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEvents events;
    events.on_started = [&](ui::WindowHost& host, HWND window) {
      host.show_edit(EditId::BackendUrl, c.field_shown);
      // Posted rather than sent, so that the key passes through the thread's message queue as a
      // typed one does; SendMessageW would go straight to the field's window procedure. The 1 is
      // the repeat count.
      PostMessageW(GetDlgItem(window, 1004), WM_KEYDOWN, c.key, 1);
    };
    ASSERT_TRUE(run_for(events, 200ms));
    EXPECT_EQ(events.keys, c.taken);
  }
}

TEST(Win32Shell, FocusMovesAreReportedByField) {
  RecordingEvents events;
  events.on_started = [&](ui::WindowHost& host, HWND window) {
    host.show_edit(EditId::UserName, true);
    host.show_edit(EditId::Secret, true);
    host.focus_edit(EditId::UserName);
    host.focus_edit(EditId::Secret);
    SetFocus(window);
  };
  ASSERT_TRUE(run_for(events, 200ms));
  // A move between fields is two reports, the loss and then the gain, because Windows tells the
  // old control before the new one. The last nullopt comes from the focus going to the window
  // itself.
  EXPECT_THAT(events.focus, ElementsAre(EditId::UserName, std::nullopt, EditId::Secret, std::nullopt));
}

TEST(Win32Shell, MousePositionsArriveSignedInDevicePixels) {
  RecordingEvents events;
  events.on_started = [&](ui::WindowHost&, HWND window) {
    // MAKELPARAM keeps 16 bits of each coordinate: -5 travels as 0xFFFB and would come out as
    // 65531 if the shell did not extend the sign. Negative values are normal for a pointer left of
    // or above the client area.
    PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(-5, 300));
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(790, -2));
  };
  ASSERT_TRUE(run_for(events, 200ms));
  // The real pointer may add moves of its own; clicks come only from the test.
  EXPECT_THAT(events.moves, Contains(std::make_pair(-5, 300)));
  EXPECT_THAT(events.clicks, ElementsAre(std::make_pair(790, -2)));
}

TEST(Win32Shell, ClientAreaCursorFollowsTheHandFlag) {
  RecordingEvents events;
  std::vector<HCURSOR> cursors;
  std::vector<LRESULT> answers;
  events.on_started = [&](ui::WindowHost& host, HWND window) {
    // Low word: where the pointer is, here the client area. High word: the mouse message that
    // caused the question.
    const LPARAM over_client = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
    for (bool hand : {true, false}) {
      host.set_hand_cursor(hand);
      answers.push_back(SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), over_client));
      cursors.push_back(GetCursor());
    }
  };
  ASSERT_TRUE(run_for(events, 200ms));
  // TRUE says that the cursor has been set and stops further processing, which could otherwise put
  // the class cursor back.
  EXPECT_THAT(answers, ElementsAre(TRUE, TRUE));
  // System cursors are shared, so loading one again yields the same handle and the handles can be
  // compared directly.
  EXPECT_THAT(cursors, ElementsAre(LoadCursorW(nullptr, IDC_HAND), LoadCursorW(nullptr, IDC_ARROW)));
}

// Only where the test run put the stub opener first on PATH: anywhere else the
// address would open in a real browser.
TEST(Win32Shell, OpenUrlHandsTheAddressToTheSystemOpener) {
  const char* log = std::getenv("VELKAR_XDG_OPEN_LOG");
  if (!log || !*log) GTEST_SKIP() << "no stub xdg-open in this run";
  const std::string log_path = std::string("Z:") + log;  // Wine's drive for the host's root
  // Clears the record of an earlier run, which could otherwise satisfy the check below.
  std::remove(log_path.c_str());
  RecordingEvents events;
  bool opened = false;
  events.on_started = [&](ui::WindowHost& host, HWND) { opened = host.open_url("http://127.0.0.1:9/portal?x=1"); };
  ASSERT_TRUE(run_for(events, 200ms));
  EXPECT_TRUE(opened);
  std::string recorded;
  // The opener is a process of its own and may write after open_url has returned, so the log is
  // polled for up to 50 times 100 ms, about five seconds.
  for (int i = 0; i < 50 && recorded.empty(); ++i) {
    std::ifstream in(log_path);
    std::getline(in, recorded);
    if (recorded.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(recorded, "http://127.0.0.1:9/portal?x=1");
}

// Moving to a monitor of another scale: the window takes the rectangle the
// system suggests, the fields move into their frames at the new DPI, and the
// core paints at the new scale.
TEST(Win32Shell, ANewDpiResizesToTheSuggestedRectangleAndRescales) {
  RecordingEvents events;
  int to = 0;
  RECT client{};
  std::vector<RECT> fields;
  events.on_started = [&](ui::WindowHost&, HWND window) {
    // Picks a scale that differs from the current one and has a column in kFields: 144 goes to 96,
    // anything else to 144.
    to = events.dpi == 144 ? 96 : 144;
    RECT suggested{30, 20, 30 + scaled(820, to), 20 + scaled(540, to)};
    // Sent, not posted: the message carries a pointer to a local rectangle, and the handling must
    // be finished before the sizes are read on the next lines. Both words of the first parameter
    // hold the DPI, one for each axis.
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
    GetClientRect(window, &client);
    for (const FieldCase& f : kFields) fields.push_back(child_rect(window, f.id));
  };
  ASSERT_TRUE(run_for(events, 600ms));
  ASSERT_THAT(events.dpi_changes, ElementsAre(to));
  EXPECT_EQ(client.right, scaled(820, to));
  EXPECT_EQ(client.bottom, scaled(540, to));
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    SCOPED_TRACE(kFields[i].id);
    const RECT want = to == 96 ? kFields[i].at96 : kFields[i].at144;
    EXPECT_EQ(fields[i].left, want.left);
    EXPECT_EQ(fields[i].top, want.top);
    EXPECT_EQ(fields[i].right, want.right);
    EXPECT_EQ(fields[i].bottom, want.bottom);
  }
  ASSERT_GE(events.paints, 1);
  // painted_size is that of the latest paint, so a shell that resized the window without painting
  // it again would fail here.
  EXPECT_EQ(events.painted_size, std::make_pair(scaled(820, to), scaled(540, to)));
}

// ShellExecuteW may reach a COM component: the window thread runs in a
// single-threaded apartment while the window lives, and leaves it after.
TEST(Win32Shell, TheWindowThreadIsInASingleThreadedApartment) {
  RecordingEvents events;
  HRESULT as_multithreaded = S_OK;
  events.on_started = [&](ui::WindowHost&, HWND) {
    // A thread cannot change its apartment type, so this request fails with RPC_E_CHANGED_MODE if
    // the thread is already single-threaded. Only a success has to be balanced with
    // CoUninitialize.
    as_multithreaded = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(as_multithreaded)) CoUninitialize();
  };
  ASSERT_TRUE(run_for(events, 200ms));
  EXPECT_EQ(as_multithreaded, RPC_E_CHANGED_MODE) << "already apartment-threaded";
  // The shell ran on this very thread. S_OK means that COM was not initialised here any more; a
  // leftover apartment would give S_FALSE or RPC_E_CHANGED_MODE.
  const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(after, S_OK) << "the apartment ended with the window";
  if (SUCCEEDED(after)) CoUninitialize();
}

// Sign-out and shutdown as the system announces them, from another thread: the
// query is never refused, a cancelled end does nothing, and an end that goes
// ahead runs the core's teardown on the window thread before it is answered.
TEST(Win32Shell, AnEndingSessionRunsTheTeardownBeforeItIsAnswered) {
  RecordingEvents events;
  DWORD window_thread = 0;
  // Two threads append without a lock. That works because SendMessageW to another thread's window
  // blocks the sender until the message is answered, so the teardown entry falls inside the last
  // call and the pushes never overlap.
  std::vector<std::string> seen;
  std::thread system;
  events.on_session_ending = [&] { seen.push_back("teardown"); };
  events.on_started = [&](ui::WindowHost&, HWND window) {
    window_thread = GetCurrentThreadId();
    // The hook has to return first, since the window thread answers these messages only once it
    // gets back to its message loop. Waiting for this thread inside the hook would block both.
    system = std::thread([&, window] {
      seen.push_back("query " + std::to_string(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)));
      SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
      seen.push_back("cancelled");
      SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      seen.push_back("answered");
    });
  };
  ASSERT_TRUE(run_for(events, 600ms));
  // Joined before `seen` is read, so that the last entry is in and no other thread still touches
  // the list.
  system.join();
  // "query 1" is the TRUE that lets the session end. The teardown appears once, and after
  // "cancelled", so the message with FALSE did not start it.
  EXPECT_THAT(seen, ElementsAre("query 1", "cancelled", "teardown", "answered"));
  EXPECT_THAT(events.ending_threads, ElementsAre(window_thread));
}

}  // namespace
}  // namespace velkar::os
