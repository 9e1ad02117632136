#pragma once
// The data path of one connection: adapter <-> WireGuard engine <-> relay socket.
// Owned and driven by the tunnel thread alone; no per-packet allocation.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tunnel/data_path_ports.hpp"
#include "tunnel/l4_filter.hpp"
#include "tunnel/tun_adapter.hpp"
#include "wireguard/engine.hpp"

namespace velkar {

inline constexpr std::size_t kTunnelBufferBytes = 65536;
inline constexpr int kTunnelBatch = 64;

struct TunnelLink {
  wg::Engine& engine;
  RelayLink& relay;
  PacketSession& session;
  L4Filter filter;
  std::vector<std::uint8_t> input_buffer = std::vector<std::uint8_t>(kTunnelBufferBytes);
  std::vector<std::uint8_t> output_buffer = std::vector<std::uint8_t>(kTunnelBufferBytes);
  std::uint64_t tx_bytes = 0;  // encrypted data datagrams handed to the socket
  std::uint64_t rx_bytes = 0;  // every datagram received, before decryption
};

// Up to 64 packets from the adapter through the filter into the engine and out to
// the relay. True when at least one packet was taken.
bool pump_adapter(TunnelLink& link);

// Up to 64 datagrams from the relay through the engine; decrypted IPv4 packets go
// into the adapter. on_peer_heard runs once per datagram whose first result shows
// the peer alive (SendToRelay, DeliverIPv4 or Idle). True when one was received.
bool pump_network(TunnelLink& link, const std::function<void()>& on_peer_heard);

// The engine's timer update; a resulting datagram is sent (not counted).
void tick_timers(TunnelLink& link);

// Asks the engine for a handshake initiation and sends it when there is one.
void send_handshake(TunnelLink& link, bool force);

}  // namespace velkar
