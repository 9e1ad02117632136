#pragma once
// The sign-in screen's form: its three modes, the checks made before a request,
// the backend URL field and the submit that starts the sign-in worker.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/tasks/sign_in_task.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

struct SignInFormDeps {
  // Marks AuthTask busy and starts the worker.
  std::function<void(SignInRequest)> start_sign_in;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The form's check of the trimmed texts (lengths in UTF-8 bytes); the message to
// show, or none when the request may go.
std::optional<std::string_view> sign_in_input_error(SignInMode mode, std::string_view first,
                                                    std::string_view second);

// A backend URL as typed: trimmed, an http:// or https:// scheme followed by a
// host, without trailing "/". None for anything else.
std::optional<std::string> accepted_backend_url(std::string_view typed);

// Stores the URL field's text as the backend URL when it is acceptable.
void take_backend_url(WindowState& state, const WindowHost& host);

// Which fields show, and the secret field's mask, for the current screen and mode.
void apply_control_visibility(const WindowState& state, WindowHost& host);

// Nothing when m is the current mode; otherwise clears the message and the second
// and third fields (never the first).
void set_sign_in_mode(WindowState& state, WindowHost& host, SignInMode mode);

// Ignored while a request runs or the backend's retry wait has not passed.
void submit_sign_in(WindowState& state, WindowHost& host, const SignInFormDeps& deps);

// True while a retry deadline lies ahead of now.
bool waiting_for_retry(const AuthTask& auth, std::chrono::steady_clock::time_point now);

// The submit button's label: the busy dots, the countdown, or the mode's label.
std::string submit_label(SignInMode mode, bool busy, std::optional<std::chrono::steady_clock::time_point> deadline,
                         std::chrono::steady_clock::time_point now, std::uint32_t tick);

// The demo account link shows only in sign-in mode and only on a loopback backend.
bool demo_link_shown(const WindowState& state);

}  // namespace velkar::ui
