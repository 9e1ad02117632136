#pragma once
// The data path of one connection: adapter <-> WireGuard engine <-> relay socket.
// Owned and driven by the tunnel thread alone; no per-packet allocation.
#include <array>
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
// Datagrams per system call to or from the relay socket.
inline constexpr std::size_t kRelayBatch = 16;

// Buffers for one batch of datagrams, allocated once. Not zero-filled: a page of a
// slot becomes resident only when a datagram that long is written into it.
struct DatagramSlots {
  std::unique_ptr<std::uint8_t[]> storage{new std::uint8_t[kRelayBatch * kTunnelBufferBytes]};
  std::array<std::span<std::uint8_t>, kRelayBatch> slots = [this] {
    std::array<std::span<std::uint8_t>, kRelayBatch> out;
    for (std::size_t i = 0; i < kRelayBatch; ++i) out[i] = {storage.get() + i * kTunnelBufferBytes, kTunnelBufferBytes};
    return out;
  }();
  std::array<std::span<const std::uint8_t>, kRelayBatch> filled{};  // what goes out
  std::array<std::size_t, kRelayBatch> lengths{};                    // what came in
};

struct TunnelLink {
  wg::Engine& engine;
  RelayLink& relay;
  PacketSession& session;
  L4Filter filter;
  std::vector<std::uint8_t> input_buffer = std::vector<std::uint8_t>(kTunnelBufferBytes);
  std::vector<std::uint8_t> output_buffer = std::vector<std::uint8_t>(kTunnelBufferBytes);
  std::unique_ptr<DatagramSlots> to_relay = std::make_unique<DatagramSlots>();
  std::unique_ptr<DatagramSlots> from_relay = std::make_unique<DatagramSlots>();
  std::uint64_t tx_bytes = 0;  // encrypted data datagrams handed to the socket
  std::uint64_t rx_bytes = 0;  // every datagram received, before decryption
};

// Up to 64 packets from the adapter through the filter into the engine and out to
// the relay. The first packet of a pass leaves at once; those read behind it in the
// same pass leave together, in order, in one batch. True when the pass stopped at
// its limit with packets possibly still waiting; false when the adapter was found
// empty, so the caller can go straight to its wait.
bool pump_adapter(TunnelLink& link);

// Up to 64 datagrams from the relay, taken in batches, through the engine; decrypted
// IPv4 packets go into the adapter. on_peer_heard runs once per datagram whose first
// result shows the peer alive (SendToRelay, DeliverIPv4 or Idle). True when the pass
// stopped at its limit with datagrams possibly still waiting; false when the socket
// was found empty.
bool pump_network(TunnelLink& link, const std::function<void()>& on_peer_heard);

// The engine's timer update; a resulting datagram is sent (not counted).
void tick_timers(TunnelLink& link);

// Asks the engine for a handshake initiation and sends it when there is one.
void send_handshake(TunnelLink& link, bool force);

}  // namespace velkar
