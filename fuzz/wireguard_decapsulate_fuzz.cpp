// libFuzzer target: any datagram handed to decapsulate, for an engine with a live
// session and a handshake under way. Inputs are steered towards each message
// type, with the right receiver index, so they reach the deeper checks; one kind
// of input is sealed by the peer first, so arbitrary plaintext reaches delivery.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "wireguard/crypto.hpp"
#include "wireguard/engine.hpp"

namespace {

using namespace velkar::wg;

Key make_key(std::uint8_t seed) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 17 + i);
  return k;
}

struct Target {
  std::unique_ptr<Engine> client, relay;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(65536);
  std::uint32_t session_index = 0;

  Target() {
    const Key cp = make_key(1), rp = make_key(2);
    Clock clock = [] { return std::chrono::nanoseconds(std::chrono::hours(1)); };
    auto counter = std::make_shared<std::uint8_t>(0);
    RandomSource random = [counter](std::span<std::uint8_t> b) {
      for (auto& x : b) x = ++*counter;
      return true;
    };
    // A fixed wall clock: the engine keeps its own timestamps rising.
    WallClock wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::hours(500000)); };
    client = std::move(*create_engine({cp, *x25519_base(rp), std::nullopt, 25, 0x100}, {clock, wall_clock, random}));
    relay = std::move(*create_engine({rp, *x25519_base(cp), std::nullopt, 0, 0x200}, {clock, wall_clock, random}));
    auto init = client->handshake_initiation(out, false);
    std::vector<std::uint8_t> message(init.data.begin(), init.data.end());
    auto response = relay->decapsulate(message, out);
    session_index = 0x100;  // the client's first index
    message.assign(response.data.begin(), response.data.end());
    auto keepalive = client->decapsulate(message, out);
    message.assign(keepalive.data.begin(), keepalive.data.end());
    relay->decapsulate(message, out);  // confirms the relay's side of the session
    // A second initiation stays pending, so responses and cookie replies have a target.
    client->handshake_initiation(out, true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Target target;
  std::vector<std::uint8_t> datagram(data, data + size);
  if (size >= 1 && data[0] == 0x7f) {
    auto sealed = target.relay->encapsulate(std::span(data + 1, size - 1), target.out);
    if (sealed.kind != ResultKind::SendToRelay) return 0;
    datagram.assign(sealed.data.begin(), sealed.data.end());
  } else if (size >= 16 && (data[0] & 0x80) != 0) {
    // Steered: a well-formed header of one of the four types.
    const std::uint8_t type = static_cast<std::uint8_t>(1 + (data[0] & 3));
    datagram[0] = type;
    datagram[1] = datagram[2] = datagram[3] = 0;
    const std::uint32_t index = (data[1] & 1) ? target.session_index : target.session_index + 1;
    const std::size_t at = type == 1 ? 4 : type == 2 ? 8 : 4;
    for (int i = 0; i < 4; ++i) datagram[at + i] = static_cast<std::uint8_t>(index >> (8 * i));
    if (type == 1) datagram.resize(148);
    if (type == 2) datagram.resize(92);
    if (type == 3) datagram.resize(64);
  }
  auto r = target.client->decapsulate(datagram, target.out);
  for (int i = 0; i < 200 && (r.kind == ResultKind::SendToRelay || r.kind == ResultKind::DeliverIPv4); ++i) {
    r = target.client->decapsulate({}, target.out);
  }
  target.client->update_timers(target.out);
  return 0;
}
