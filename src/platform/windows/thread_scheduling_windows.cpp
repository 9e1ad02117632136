#include "platform/thread_scheduling.hpp"

namespace velkar::os {

std::unique_ptr<SchedulingPort> open_thread_scheduling() { return nullptr; }

}  // namespace velkar::os
