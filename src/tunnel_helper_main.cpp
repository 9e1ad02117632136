// velkar-tunnel-helper: the one program that holds the network capability
// (cap_net_admin). velkar-client starts it when it lacks that itself
// and hands it one tunnel request over descriptor 3; see tunnel/helper_server.hpp.
#include <string>

#include "platform/console_stop.hpp"
#include "platform/os.hpp"
#include "platform/tunnel_helper.hpp"
#include "tunnel/helper_server.hpp"

int main() {
  velkar::os::survive_closed_output();
  auto parent = velkar::os::channel_to_parent();
  if (!parent) {
    velkar::os::console_write(velkar::os::Stream::Err,
                              "velkar-tunnel-helper: " + parent.error() + " (it is started by velkar-client)\n");
    return 2;
  }
  const std::atomic<bool>& stop = velkar::os::install_console_stop_handler();
  const int status = velkar::serve_tunnel_request(**parent, stop, velkar::system_helper_server_deps());
  parent->reset();
  // A heartbeat thread may still be inside the HTTP library.
  velkar::os::leave_after_window(status);
}
