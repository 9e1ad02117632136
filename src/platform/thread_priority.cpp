/*
 * Turns the level the thread reached into fixed text; Unchanged falls through to the last return.
 */
#include "platform/thread_priority.hpp"

namespace velkar::os {

std::string_view RaisedThreadPriority::level() const {
  switch (level_) {
    case Level::Realtime: return "realtime";
    case Level::Raised: return "raised";
    case Level::Unchanged: break;
  }
  return "unchanged";
}

}  // namespace velkar::os
