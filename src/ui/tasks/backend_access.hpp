#pragma once
// Where and as whom a task talks to the backend, copied from the settings when
// the task starts.
#include <string>

namespace velkar::ui {

struct BackendAccess {
  std::string base_url;
  std::string token;

  // Both non-empty after trimming: a blank token would only earn a 401.
  bool usable() const;
};

}  // namespace velkar::ui
