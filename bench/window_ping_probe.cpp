// How long a window's event loop stalls: sends the window a _NET_WM_PING every few
// milliseconds (the window manager's "are you alive" question, which the window
// answers from its event loop) and reports the longest wait for an answer, and
// the longest time with no answer at all. Runs on a display without a window
// manager (Xvfb), where the answers reach the root window unclaimed.
//   window_ping_probe WINDOW_ID SECONDS [INTERVAL_MS]
// Prints "longest_reply_ms=… longest_silence_ms=… pings=… replies=…".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_ping_probe WINDOW_ID SECONDS [INTERVAL_MS]\n");
    return 2;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const auto run_for = std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000));
  const auto interval = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 5);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

  std::map<long, Clock::time_point> sent;
  long serial = 1;
  double longest_reply = 0;
  double longest_silence = 0;
  long replies = 0;
  const auto start = Clock::now();
  auto last_answer = start;
  auto next_send = start;
  while (Clock::now() - start < run_for) {
    const auto now = Clock::now();
    if (now >= next_send) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(ping);
      e.xclient.data.l[1] = serial;  // the timestamp field carries our sequence number
      e.xclient.data.l[2] = static_cast<long>(target);
      XSendEvent(display, target, False, NoEventMask, &e);
      XFlush(display);
      sent[serial++] = now;
      next_send = now + interval;
    }
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type != ClientMessage || e.xclient.message_type != protocols ||
          static_cast<Atom>(e.xclient.data.l[0]) != ping) {
        continue;
      }
      const auto found = sent.find(e.xclient.data.l[1]);
      if (found == sent.end()) continue;
      const auto answered = Clock::now();
      if (ms(answered - found->second) > longest_reply) longest_reply = ms(answered - found->second);
      if (ms(answered - last_answer) > longest_silence) longest_silence = ms(answered - last_answer);
      last_answer = answered;
      ++replies;
      sent.erase(sent.begin(), std::next(found));
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 1);
  }
  if (!sent.empty() && ms(Clock::now() - sent.begin()->second) > longest_reply) {
    longest_reply = ms(Clock::now() - sent.begin()->second);  // still unanswered at the end
  }
  std::printf("longest_reply_ms=%.1f longest_silence_ms=%.1f pings=%ld replies=%ld\n", longest_reply, longest_silence,
              serial - 1, replies);
  XCloseDisplay(display);
  return replies > 0 ? 0 : 1;
}
