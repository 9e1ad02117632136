#pragma once
// A tunnel run by the tunnel helper process on behalf of a program without the
// network capability: the same TunnelHandle and the same status record as a
// tunnel run in-process, so the window and --connect drive either alike.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/tunnel_helper.hpp"
#include "tunnel/tunnel_run.hpp"

namespace velkar {

using HelperStarter = std::function<std::expected<std::unique_ptr<os::HelperChannel>, std::string>()>;

// Returns at once. The handle's thread starts the helper, hands it the request,
// copies each status it reports into request.status and ends when the helper
// has finished (routes restored, billed session ended). A stop is passed on to
// the helper and waited for, as stop_tunnel waits for an in-process tunnel. A
// helper that cannot start, or ends without finishing, ends the connection as a
// failback with the reason as its message.
TunnelHandle start_tunnel_through_helper(TunnelStartRequest request, HelperStarter start);

// The system's choice: in-process when this process may change the network
// (root, or CAP_NET_ADMIN), else through the installed helper when there is one,
// else in-process (which then fails with the system's own refusal).
bool can_run_tunnel();
TunnelHandle start_tunnel_for_this_process(TunnelStartRequest request);

}  // namespace velkar
