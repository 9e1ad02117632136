#pragma once
// The operating-system basics the core needs. Each platform folder implements
// these free functions once (chosen at link time); the core includes no OS header.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::os {

// True in the Windows build: program names and messages keep their Windows form.
bool is_windows();

// The process's command line as one text where the system keeps it so
// (GetCommandLineW on Windows, whose C runtime splits argv by older rules);
// absent where argv is the command line itself (Linux).
std::optional<std::string> native_command_line();

std::optional<std::filesystem::path> executable_path();

// Absent when the variable is unset or its value is not valid Unicode.
std::optional<std::string> env_var(std::string_view name);

// The user's profile directory: USERPROFILE (Linux: USERPROFILE, else HOME).
std::optional<std::filesystem::path> user_profile_dir();

// The per-user application-data directory: APPDATA (Linux: XDG_CONFIG_HOME, else
// HOME/.config), and the error text when it is unknown ("APPDATA not set" /
// "HOME not set").
std::expected<std::filesystem::path, std::string> app_data_dir();

// True when the file system reports metadata for the path (a directory counts).
bool path_exists(const std::filesystem::path& path);
// The whole file; the error is the system's own description of what failed
// ("Is a directory", "The system cannot find the file specified", ...).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes a per-user credential file, replacing its content; creates the missing
// directories. Errors carry the system's description of the failing step.
std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir);
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view text);

bool is_elevated();
float working_set_mib();

// Who runs this process, as the system names the account (Windows: the token
// user's SID as text, "S-1-5-21-…"; Linux: the real user id in decimal).
std::optional<std::string> current_user_id();

// The option the elevated relaunch carries: the current_user_id of the copy that
// asked for it. Consent given with another account's password starts the copy
// as that account, which sees neither the asker's sign-in nor the game's log.
inline constexpr std::string_view kAskedByOption = "--asked-by";

enum class Stream { Out, Err };
// UTF-8 in; the right bytes out for a console or a redirected stream. A write
// that fails (a reader gone, a console closed) is dropped: there is no one left
// to tell.
void console_write(Stream stream, std::string_view utf8);

// Called once at start: a reader that goes away (`--connect ... | head -n 1`)
// only makes console writes fail; it must not end the program, whose tunnel
// still has routes to restore and a billed session to end.
void survive_closed_output();

// Cryptographic randomness from the system (BCryptGenRandom / getrandom).
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

// The stored form of the sign-in token: protected for the current user where the
// system offers it (DPAPI), else the token as is.
std::expected<std::string, std::string> protect_token(std::string_view token);
// The token inside a stored value, or absent when the value is not a protected one.
std::optional<std::string> unprotect_token(std::string_view stored);

// Ends the process after the window's teardown, or after --connect (whose sweep
// may leave a stop of a killed run's session still under way), with the given
// status: output is flushed, and no static destructor runs under a detached
// worker thread still inside the HTTP library (returning from main crashed that way).
[[noreturn]] void leave_after_window(int status);

}  // namespace velkar::os
