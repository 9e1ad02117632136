#pragma once
// The priority that real-time audio and game threads get, for the tunnel thread:
// a busy machine (the game itself loads every core) then delays game packets
// less. Best effort: without the right the thread stays as it was, quietly.
#include <cstdint>
#include <string_view>

namespace velkar::os {

// Raises the calling thread for as long as it lives and puts it back as it was
// when it goes. Construct and destroy on the same thread.
class RaisedThreadPriority {
 public:
  RaisedThreadPriority();
  ~RaisedThreadPriority();
  RaisedThreadPriority(const RaisedThreadPriority&) = delete;
  RaisedThreadPriority& operator=(const RaisedThreadPriority&) = delete;

  // What the thread got, for diagnostics: "realtime", "raised" or "unchanged".
  std::string_view level() const;

 private:
  enum class Level { Unchanged, Raised, Realtime };
  Level level_ = Level::Unchanged;
  std::intptr_t restore_ = 0;  // the platform's way back (a nice value, an MMCSS handle)
  std::intptr_t restore_timers_ = -1;  // where the platform sharpens the thread's timers
};

}  // namespace velkar::os
