#pragma once
// When the next packet of a steady flow is due. A game sends on its tick, 60 to
// 128 times a second, and its server answers on a tick of its own. Between two
// packets the tunnel thread sleeps: the CPU it sleeps on goes idle, other work
// takes the caches, and the next packet costs a wake-up and tens of
// microseconds of cold code and data before it leaves. Knowing when it is due,
// the thread can be awake, with the cipher warm, just before it.
#include <chrono>
#include <cstdint>
#include <optional>

namespace velkar {

// Where the next arrival is expected: from open to close.
struct ArrivalWindow {
  std::chrono::nanoseconds open;
  std::chrono::nanoseconds close;
};

// One direction of one flow, followed as a clock: each arrival corrects the
// expected time of the next a quarter of the way and the period a little, so the
// jitter of one arrival does not carry into the next forecast. Arrivals closer
// together than a millisecond are one tick (a game may send two packets at
// once). A gap outside a game's tick range, or an arrival more than a quarter of
// a period from its forecast, starts the learning over. A window is offered only
// after several steady arrivals in a row, is as wide as their spread (within
// bounds), and is offered once: after it passed, nothing more until the next
// arrival, so a flow that stops costs one window.
class ArrivalForecast {
 public:
  void arrived(std::chrono::nanoseconds at);
  std::optional<ArrivalWindow> window() const;
  // The window was waited through (whether or not the packet came in it).
  void window_passed() { window_used_ = true; }

 private:
  void start_over(std::chrono::nanoseconds at);

  std::optional<std::chrono::nanoseconds> last_;
  std::chrono::nanoseconds period_{};  // zero until a first gap in range
  std::chrono::nanoseconds due_{};     // the next arrival's forecast
  std::chrono::nanoseconds spread_{};  // the arrivals' mean distance from their forecast
  int steady_ = 0;
  bool window_used_ = false;
};

}  // namespace velkar
