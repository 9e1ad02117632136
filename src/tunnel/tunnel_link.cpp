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
  int taken = 0;
  for (; taken < kTunnelBatch; ++taken) {
    const auto length = link.session.receive_packet(link.input_buffer);
    if (!length || *length == 0) break;
    const std::span<const std::uint8_t> packet(link.input_buffer.data(), *length);
    if (!passes_l4_filter(link.filter, packet)) continue;
    const wg::Result result = link.engine.encapsulate(packet, link.output_buffer);
    if (result.kind == wg::ResultKind::SendToRelay && link.relay.send(result.data)) {
      link.tx_bytes += result.data.size();
    }
  }
  return taken > 0;
}

bool pump_network(TunnelLink& link, const std::function<void()>& on_peer_heard) {
  int received = 0;
  for (; received < kTunnelBatch; ++received) {
    const auto length = link.relay.receive(link.input_buffer);
    if (!length || *length == 0) break;
    link.rx_bytes += *length;
    wg::Result result =
        link.engine.decapsulate(std::span<const std::uint8_t>(link.input_buffer.data(), *length), link.output_buffer);
    if (shows_peer_alive(result.kind)) on_peer_heard();
    while (act_on_decapsulated(link, result)) {
      result = link.engine.decapsulate({}, link.output_buffer);
    }
  }
  return received > 0;
}

void tick_timers(TunnelLink& link) { send_unless_idle(link, link.engine.update_timers(link.output_buffer)); }

void send_handshake(TunnelLink& link, bool force) {
  send_unless_idle(link, link.engine.handshake_initiation(link.output_buffer, force));
}

}  // namespace velkar
