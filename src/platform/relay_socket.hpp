#pragma once
// The UDP socket to the relay: bound to 0.0.0.0 port 0, connected to the relay
// endpoint, non-blocking.
#include <expected>
#include <memory>
#include <string>

#include "net/ipv4.hpp"
#include "tunnel/data_path_ports.hpp"

namespace velkar::os {

// Errors: "UDP bind failed: {}", "UDP connect to {} failed: {}",
// "UDP set_nonblocking failed: {}" with the system's error text.
std::expected<std::unique_ptr<RelayLink>, std::string> open_relay_socket(const Ipv4Endpoint& relay);

}  // namespace velkar::os
