#pragma once
// The tunnel helper's own limits on what a request can make it do to the
// system: the address, MTU and routes go only onto the TUN interface it opened
// itself, and the one route elsewhere is the relay's /32 bypass exactly where
// the system's best route to the relay already leads. Anything else is refused
// with an error, which ends the connection as a failback.
#include <cstdint>
#include <memory>

#include "tunnel/tunnel_run.hpp"

namespace velkar {

// The deps with the adapter and route table confined to one tunnel whose relay
// is relay_address.
TunnelDeps confine_to_own_tunnel(TunnelDeps deps, std::uint32_t relay_address);

}  // namespace velkar
