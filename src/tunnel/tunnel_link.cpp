/*
 * Moves packets both ways in bounded passes, so that neither direction runs on while the other
 * waits. Adapter packets are filtered, encrypted and sent; relay datagrams are decrypted and
 * written to the adapter, or answered when the engine has a reply. The engine writes into buffers
 * of the link that later calls reuse, so each result is used up before its buffer is passed in
 * again.
 */
#include "tunnel/tunnel_link.hpp"

namespace velkar {
namespace {

void send_unless_idle(TunnelLink& link, const wg::Result& result) {
  if (result.kind == wg::ResultKind::SendToRelay) link.relay.send(result.data);
}

bool shows_peer_alive(wg::ResultKind kind) {
  return kind == wg::ResultKind::SendToRelay || kind == wg::ResultKind::DeliverIPv4 ||
         kind == wg::ResultKind::Idle;
}

// Acts on one engine result; true when the engine may hold more queued output.
bool act_on_decapsulated(TunnelLink& link, const wg::Result& result) {
  switch (result.kind) {
    case wg::ResultKind::SendToRelay:
      link.relay.send(result.data);
      return true;
    case wg::ResultKind::DeliverIPv4:
      if (!result.data.empty()) link.session.send_packet(result.data);
      return true;
    default:  // Idle ends the queue; Rejected and DeliverIPv6 are dropped
      return false;
  }
}

}  // namespace

bool pump_adapter(TunnelLink& link) {
  DatagramSlots& out = *link.to_relay;
  std::size_t pending = 0;
  const auto flush = [&] {
    if (pending > 0) link.tx_bytes += link.relay.send_batch(std::span(out.filled.data(), pending));
    pending = 0;
  };
  bool first = true;
  int taken = 0;
  for (; taken < kTunnelBatch; ++taken) {
    const auto length = link.session.receive_packet(link.input_buffer);
    if (!length || *length == 0) break;
    const std::span<const std::uint8_t> packet(link.input_buffer.data(), *length);
    // A filtered packet still uses up one of the 64 reads.
    if (!passes_l4_filter(link.filter, packet)) continue;
    if (first) {  // a lone packet never waits for a batch
      first = false;
      const wg::Result result = link.engine.encapsulate(packet, link.output_buffer);
      if (result.kind == wg::ResultKind::SendToRelay && link.relay.send(result.data)) {
        link.tx_bytes += result.data.size();
      }
      continue;
    }
    // Each waiting datagram keeps its own slot until flush; a result that is not to be sent leaves
    // pending as it was, so the slot is reused.
    const wg::Result result = link.engine.encapsulate(packet, out.slots[pending]);
    if (result.kind != wg::ResultKind::SendToRelay) continue;
    out.filled[pending++] = result.data;
    if (pending == kRelayBatch) flush();
  }
  // With 64 packets passing the filter, one leaves alone, three batches of 16 follow and the last
  // 15 go here.
  flush();
  return taken == kTunnelBatch;
}

bool pump_network(TunnelLink& link, const std::function<void()>& on_peer_heard) {
  DatagramSlots& in = *link.from_relay;
  std::size_t received = 0;
  for (;;) {
    const std::size_t count = link.relay.receive_batch(in.slots, in.lengths);
    for (std::size_t i = 0; i < count; ++i) {
      if (in.lengths[i] == 0) continue;
      link.rx_bytes += in.lengths[i];
      wg::Result result = link.engine.decapsulate(in.slots[i].first(in.lengths[i]), link.output_buffer);
      if (shows_peer_alive(result.kind)) on_peer_heard();
      while (act_on_decapsulated(link, result)) {
        // Empty input asks for queued output; the loop ends at the first result that is neither
        // SendToRelay nor DeliverIPv4.
        result = link.engine.decapsulate({}, link.output_buffer);
      }
    }
    received += count;
    // A short batch means the socket is drained; four full batches, 64 datagrams, end the pass.
    if (count < kRelayBatch) return false;
    if (received >= static_cast<std::size_t>(kTunnelBatch)) return true;
  }
}

void tick_timers(TunnelLink& link) { send_unless_idle(link, link.engine.update_timers(link.output_buffer)); }

void send_handshake(TunnelLink& link, bool force) {
  send_unless_idle(link, link.engine.handshake_initiation(link.output_buffer, force));
}

}  // namespace velkar
