#pragma once
// Everything the window's background tasks reach outside the process through,
// in one place so a test can hand each task fakes: the backend transport, the
// latency probe and the monotonic clock that retry deadlines are measured on.
// A default-constructed value is the real system.
#include <chrono>
#include <functional>
#include <memory>

#include "api_client/http_transport.hpp"
#include "latency/pinger.hpp"

namespace velkar::ui {

struct TaskDeps {
  std::shared_ptr<const HttpTransport> transport = system_http_transport();
  Pinger pinger = system_pinger();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace velkar::ui
