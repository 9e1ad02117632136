#pragma once
// The tunnel helper process (Linux): a small program that alone holds the
// network capability. A program without it starts the helper and talks to it
// over a socket pair, one line of text at a time (tunnel/helper_protocol.hpp).
// Windows has no helper: the program relaunches itself elevated instead.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/data_path_ports.hpp"

namespace velkar::os {

// The installed helper's file name; the program looks for it beside itself
// (a build folder, a copied program), then in kTunnelHelperInstallDir.
inline constexpr std::string_view kTunnelHelperName = "velkar-tunnel-helper";
inline constexpr std::string_view kTunnelHelperInstallDir = "/usr/libexec/velkar";

class HelperChannel {
 public:
  virtual ~HelperChannel() = default;
  // One line (the newline is added). False once the other end has gone.
  virtual bool send_line(std::string_view line) = 0;
  enum class Read { Line, Woken, Closed };
  // Waits for one whole line (given without its newline), for `wake` (may be
  // null) to be set, or for the other end to close; a line longer than `limit`
  // counts as a close.
  virtual Read read_line(std::string& line, const WakeSignal* wake, std::size_t limit) = 0;
  // No more lines go out: the other end reads the end of the stream.
  virtual void close_sending() = 0;
  // The helper's end (parent side only): waits for the process to end; 0 when
  // it was not a process.
  virtual int wait_for_exit() = 0;
};

// The helper program, when one is installed with its file capability; absent on
// Windows.
std::optional<std::filesystem::path> find_tunnel_helper();

// Starts the helper with the channel as its descriptor 3.
std::expected<std::unique_ptr<HelperChannel>, std::string> start_tunnel_helper(const std::filesystem::path& program);

// In the helper: the channel its parent gave it, after arranging to be told
// (SIGTERM) when the parent ends; fails when the parent is already gone or the
// descriptor is not a socket.
std::expected<std::unique_ptr<HelperChannel>, std::string> channel_to_parent();

}  // namespace velkar::os
