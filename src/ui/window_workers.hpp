#pragma once
// The window's workers as the program runs them: the background tasks on
// detached threads posting through the window's poster, and the settings file.
#include "ui/refresh_poster.hpp"
#include "ui/window_controller.hpp"

namespace velkar::ui {

WindowWorkers system_window_workers(SharedRefreshPoster poster);

// The demo account the sign-in screen may fill in on a loopback backend:
// VELKAR_DEMO_USERNAME and VELKAR_DEMO_PASSWORD, both set and non-empty.
std::optional<DemoAccount> demo_account_from_environment();

}  // namespace velkar::ui
