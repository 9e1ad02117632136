// Drives our WireGuard engine over a real UDP socket against an independent
// implementation (wg_interop.sh runs the relay side). Linux only.
//
//   wg_interop_peer initiate --bind A:P --endpoint B:Q --key FILE --peer KEY [--psk FILE]
//   wg_interop_peer serve    --bind A:P --endpoint B:Q --key FILE --peer KEY [--psk FILE] --seconds N
//   wg_interop_peer probe    --to A:P --count N --size S   (plain UDP, no tunnel: sends
//                            datagrams and expects each echoed back unchanged)
//
// Tunnel addresses: we are 10.77.0.2, the relay is 10.77.0.1.
#ifdef _WIN32
int main() { return 77; }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/keys.hpp"
#include "net/ipv4.hpp"
#include "platform/os.hpp"
#include "util/text.hpp"
#include "wireguard/engine.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint32_t kOurAddress = 0x0a4d0002;
constexpr std::uint32_t kRelayAddress = 0x0a4d0001;

// Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts. The
// bytes ff ff 00 01 sum to 0x10000, fold to 1 and give 0xfffe. The checksum field itself must be
// zero while its range is summed.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += data[i] << 8 | data[i + 1];
  // An odd last byte counts as the high half of a word padded with zero.
  if (size % 2) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void put16(Bytes& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& p, std::size_t at, std::uint32_t v) {
  put16(p, at, static_cast<std::uint16_t>(v >> 16));
  put16(p, at + 2, static_cast<std::uint16_t>(v));
}
std::uint32_t get32(const Bytes& p, std::size_t at) {
  return std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 | p[at + 3];
}

// ICMP echo (type 8 request, 0 reply) of the given total size.
Bytes icmp_echo(std::uint8_t type, std::uint32_t src, std::uint32_t dst, std::uint16_t id, std::uint16_t seq,
                std::size_t total) {
  // The total must be at least 28: 20 bytes of IP header and 8 of ICMP header. Zero filling also
  // leaves both checksum fields ready for summing.
  Bytes p(total, 0);
  // Version 4 with a header of five 32-bit words, so the ICMP part starts at byte 20.
  p[0] = 0x45;
  put16(p, 2, static_cast<std::uint16_t>(total));
  p[8] = 64;
  p[9] = 1;
  put32(p, 12, src);
  put32(p, 16, dst);
  // Comes after the other header fields are set, since the sum covers them.
  put16(p, 10, checksum(p.data(), 20));
  p[20] = type;
  put16(p, 24, id);
  put16(p, 26, seq);
  // The payload depends on position and sequence number, so an answer carrying another ping's data
  // does not compare equal. For seq 1 the first payload byte is 28 * 7 + 1 = 197.
  for (std::size_t i = 28; i < total; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + seq);
  put16(p, 22, checksum(p.data() + 20, total - 20));
  return p;
}

// The same datagram back to where it came from (20-byte header assumed: we built
// the sender).
Bytes udp_echo(const Bytes& packet) {
  Bytes reply = packet;
  // Both addresses are read from the untouched packet, so the first write cannot spoil the second.
  put32(reply, 12, get32(packet, 16));
  put32(reply, 16, get32(packet, 12));
  // Swaps the source port (bytes 20-21) with the destination port (22-23).
  std::swap_ranges(reply.begin() + 20, reply.begin() + 22, reply.begin() + 22);
  reply[10] = reply[11] = 0;
  put16(reply, 10, checksum(reply.data(), 20));
  reply[26] = reply[27] = 0;  // no UDP checksum (allowed over IPv4)
  return reply;
}

struct Options {
  std::string mode;
  std::map<std::string, std::string> values;
  // A missing option reads as an empty string, which is how main tells that no preshared key was
  // given.
  std::string get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
};

std::optional<sockaddr_in> parse_endpoint(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  auto ip = velkar::parse_ipv4(text.substr(0, colon));
  auto port = velkar::parse_unsigned(text.substr(colon + 1), 65535);
  if (!ip || !port) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(*ip);
  a.sin_port = htons(static_cast<std::uint16_t>(*port));
  return a;
}

// Empties the result both when the file cannot be read and when its text is not a key; only the
// second case prints a message here.
std::optional<velkar::wg::Key> read_key_file(const std::string& path, const char* label) {
  auto text = velkar::os::read_file(path);
  if (!text) return std::nullopt;
  auto key = velkar::decode_key(*text, label);
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return std::nullopt;
  }
  return *key;
}

// Couples the engine to the connected UDP socket: engine results go out through send, and pump
// feeds received datagrams back in. It owns the descriptor and closes it. The clock offset is
// shared with the engine's clock function, so advance_clock changes the time the engine sees.
class Peer {
 public:
  Peer(int fd, std::unique_ptr<velkar::wg::Engine> engine, std::shared_ptr<std::atomic<std::int64_t>> offset)
      : fd_(fd), engine_(std::move(engine)), offset_(std::move(offset)) {}
  ~Peer() { ::close(fd_); }

  velkar::wg::Engine& engine() { return *engine_; }
  std::vector<std::uint8_t>& out() { return out_; }

  void send(const velkar::wg::Result& r) {
    // Other result kinds are ignored, so callers can hand over whatever the engine returned
    // without checking it first.
    if (r.kind != velkar::wg::ResultKind::SendToRelay) return;
    // The first byte is the WireGuard message type: 1 initiation, 2 response, 4 transport data.
    // The run functions judge the handshakes by these counts.
    sent_types_[r.data[0]]++;
    // Bytes 4-7 of a data message hold the receiver index, little-endian. It names the session the
    // relay should use, so a changed value shows that data moved to a new session.
    if (r.data[0] == 4) last_transport_receiver_ = r.data[4] | r.data[5] << 8 | r.data[6] << 16 | r.data[7] << 24;
    ::send(fd_, r.data.data(), r.data.size(), 0);
  }

  // Receives for up to the timeout, ticking timers every 250 ms; returns the
  // packets delivered.
  std::vector<Bytes> pump(std::chrono::milliseconds timeout) {
    std::vector<Bytes> delivered;
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Ends at the first round that delivers something, so the timeout is an upper limit. Handshake
    // traffic alone does not end it.
    while (std::chrono::steady_clock::now() < end && delivered.empty()) {
      tick();
      pollfd p{fd_, POLLIN, 0};
      // The short 50 ms wait keeps tick running on time while the socket is quiet.
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, in_.data(), in_.size(), 0);
      if (n <= 0) continue;
      auto r = engine_->decapsulate(std::span(in_).first(static_cast<std::size_t>(n)), out_);
      // One datagram may leave the engine with more to do, so it is called again with empty input
      // until it has nothing to send or deliver.
      while (r.kind == velkar::wg::ResultKind::SendToRelay || r.kind == velkar::wg::ResultKind::DeliverIPv4) {
        if (r.kind == velkar::wg::ResultKind::SendToRelay) send(r);
        // Copied, because the next decapsulate call gets the same output buffer.
        if (r.kind == velkar::wg::ResultKind::DeliverIPv4) delivered.emplace_back(r.data.begin(), r.data.end());
        r = engine_->decapsulate({}, out_);
      }
    }
    return delivered;
  }

  void tick() {
    auto now = std::chrono::steady_clock::now();
    // Paced by the real clock, not the shifted one, so advance_clock does not disturb the rhythm.
    if (now - last_tick_ < 250ms) return;
    last_tick_ = now;
    send(engine_->update_timers(out_));
  }

  // Moves only the engine's clock. The deadlines in pump and run_serve use the real one, so a jump
  // of 121 s costs no waiting.
  void advance_clock(std::chrono::seconds s) { *offset_ += std::chrono::nanoseconds(s).count(); }
  int sent(std::uint8_t type) const {
    auto it = sent_types_.find(type);
    return it == sent_types_.end() ? 0 : it->second;
  }
  std::uint32_t last_transport_receiver() const { return last_transport_receiver_; }

 private:
  int fd_;
  std::unique_ptr<velkar::wg::Engine> engine_;
  std::shared_ptr<std::atomic<std::int64_t>> offset_;
  // Larger than any UDP datagram over IPv4, so a receive is not cut short.
  std::vector<std::uint8_t> in_ = std::vector<std::uint8_t>(65536);
  std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(65536);
  std::map<int, int> sent_types_;
  std::uint32_t last_transport_receiver_ = 0;
  std::chrono::steady_clock::time_point last_tick_{};
};

// Sends an echo request through the tunnel and waits for the matching reply.
bool ping_through(Peer& peer, std::uint16_t seq, std::size_t size) {
  Bytes request = icmp_echo(8, kOurAddress, kRelayAddress, 0x4b34, seq, size);
  peer.send(peer.engine().encapsulate(request, peer.out()));
  // The wanted reply is the same echo with type 0 and the addresses exchanged; its payload must
  // match the request byte for byte.
  Bytes expected = icmp_echo(0, kRelayAddress, kOurAddress, 0x4b34, seq, size);
  // At most 40 waits of 250 ms, ten seconds in all; a packet that does not match uses up an
  // attempt early.
  for (int attempt = 0; attempt < 40; ++attempt) {
    for (const Bytes& packet : peer.pump(250ms)) {
      // TTL, identification and checksums are the relay kernel's; compare the rest.
      if (packet.size() != expected.size() || packet[20] != 0 || get32(packet, 12) != kRelayAddress) continue;
      // A different id or sequence number is skipped rather than failed, since it may be a late
      // reply to an earlier ping.
      if (packet[24] != expected[24] || packet[25] != expected[25] || packet[26] != expected[26] ||
          packet[27] != expected[27]) {
        continue;
      }
      if (!std::equal(packet.begin() + 28, packet.end(), expected.begin() + 28)) {
        std::fprintf(stderr, "echo reply %u payload differs\n", seq);
        return false;
      }
      return true;
    }
  }
  std::fprintf(stderr, "no echo reply for seq %u (size %zu)\n", seq, size);
  return false;
}

int run_initiate(Peer& peer) {
  peer.send(peer.engine().handshake_initiation(peer.out(), false));
  std::uint16_t seq = 1;
  // The last size leaves one payload byte, making the ICMP part 9 bytes long and exercising the
  // odd-length branch of checksum.
  for (std::size_t size : {64u, 1000u, 1400u, 29u}) {
    if (!ping_through(peer, seq++, size)) return 1;
  }
  // As the initiating side we must have sent an initiation and no response; a response would mean
  // the relay had started a handshake too.
  if (peer.sent(2) != 0 || peer.sent(1) < 1) return std::fprintf(stderr, "unexpected handshake messages\n"), 1;
  std::printf("HANDSHAKE_OK initiations=%d\nDATA_OK\n", peer.sent(1));

  // Two minutes later (on our clock) the next packet still uses the old session
  // and the timers start the rekey.
  const std::uint32_t old_receiver = peer.last_transport_receiver();
  const int initiations = peer.sent(1);
  // The relay drops initiations that follow each other within 20 ms.
  peer.pump(100ms);
  // Just past WireGuard's 120 s rekey age but below the 180 s at which a session is rejected, so
  // the old keys still carry the next ping.
  peer.advance_clock(121s);
  if (!ping_through(peer, seq++, 100)) return 1;
  // Gives the timers up to about two seconds to send a new initiation.
  for (int i = 0; i < 20 && peer.sent(1) == initiations; ++i) peer.pump(100ms);
  if (peer.sent(1) == initiations) return std::fprintf(stderr, "no rekey initiation\n"), 1;
  // Leaves time for the relay's response, so that the next ping can travel on the new session.
  for (int i = 0; i < 10; ++i) peer.pump(100ms);
  if (!ping_through(peer, seq++, 1200)) return 1;
  // An unchanged receiver index means the data still uses the old session, even though the ping
  // itself succeeded.
  if (peer.last_transport_receiver() == old_receiver) return std::fprintf(stderr, "rekey left the session\n"), 1;
  std::printf("REKEY_OK\n");

  // A forced handshake while a session runs also replaces it.
  const std::uint32_t before_forced = peer.last_transport_receiver();
  peer.pump(100ms);
  // Passing true asks for a handshake although the current session is still fresh, unlike the
  // first call in this function.
  peer.send(peer.engine().handshake_initiation(peer.out(), true));
  for (int i = 0; i < 10; ++i) peer.pump(100ms);
  if (!ping_through(peer, seq++, 500)) return 1;
  if (peer.last_transport_receiver() == before_forced) return std::fprintf(stderr, "forced handshake unused\n"), 1;
  std::printf("FORCED_HANDSHAKE_OK\n");
  return 0;
}

int run_serve(Peer& peer, int seconds) {
  int echoes = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (const Bytes& packet : peer.pump(200ms)) {
      // Needs 20 bytes of IP header plus the 8 of a UDP or ICMP header before the fields below are
      // read.
      if (packet.size() < 28 || get32(packet, 16) != kOurAddress) continue;
      // Byte 9 is the IP protocol: 17 is UDP, 1 is ICMP.
      if (packet[9] == 17) {
        peer.send(peer.engine().encapsulate(udp_echo(packet), peer.out()));
        ++echoes;
        continue;
      }
      if (packet[9] != 1 || packet[20] != 8) continue;
      // Id and sequence start as 0 and the payload as the test pattern; the copy below replaces
      // them with the request's own bytes, which is why the ICMP checksum must be computed again.
      Bytes reply = icmp_echo(0, kOurAddress, get32(packet, 12), 0, 0, packet.size());
      std::copy(packet.begin() + 24, packet.end(), reply.begin() + 24);  // id, seq, payload
      reply[22] = reply[23] = 0;
      put16(reply, 22, checksum(reply.data() + 20, reply.size() - 20));
      peer.send(peer.engine().encapsulate(reply, peer.out()));
      ++echoes;
    }
  }
  std::printf("SERVE responses=%d echoes=%d initiations=%d\n", peer.sent(2), echoes, peer.sent(1));
  // Passes only if the relay started a handshake that we answered and at least one packet was
  // echoed.
  return peer.sent(2) > 0 && echoes > 0 ? 0 : 1;
}

int run_probe(const Options& options) {
  auto to = parse_endpoint(options.get("--to"));
  if (!to) return 2;
  const int count = std::stoi(options.get("--count"));
  const std::size_t size = std::stoul(options.get("--size"));
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Connecting lets send and recv work without an address and limits what is received to that
  // endpoint.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&*to), sizeof(*to)) != 0) return std::perror("probe"), 1;
  int echoed = 0;
  Bytes in(65536);
  for (int i = 0; i < count; ++i) {
    Bytes datagram(size);
    // The pattern varies with the datagram number, so neighbouring datagrams differ: byte 3 of
    // datagram 2 is 3 * 13 + 2 = 41.
    for (std::size_t k = 0; k < size; ++k) datagram[k] = static_cast<std::uint8_t>(k * 13 + i);
    ::send(fd, datagram.data(), datagram.size(), 0);
    pollfd p{fd, POLLIN, 0};
    // The first one also waits for the handshake the relay starts for it.
    if (::poll(&p, 1, 3000) <= 0) continue;
    ssize_t n = ::recv(fd, in.data(), in.size(), 0);
    // Length and content must both match; a late echo of an earlier datagram does not count for
    // this one.
    if (n == static_cast<ssize_t>(size) && std::equal(datagram.begin(), datagram.end(), in.begin())) ++echoed;
  }
  ::close(fd);
  std::printf("PROBE sent=%d echoed=%d\n", count, echoed);
  return echoed == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Options options;
  options.mode = argv[1];
  // Takes words in pairs: a last option without a value is dropped, and a repeated option keeps
  // its last value.
  for (int i = 2; i + 1 < argc; i += 2) options.values[argv[i]] = argv[i + 1];
  // Handled before any key is read, since this mode runs without a tunnel.
  if (options.mode == "probe") return run_probe(options);
  auto bind_to = parse_endpoint(options.get("--bind"));
  auto endpoint = parse_endpoint(options.get("--endpoint"));
  // The private and preshared keys are read from files, while the peer's public key is given as
  // text on the command line.
  auto private_key = read_key_file(options.get("--key"), "PrivateKey");
  auto peer_key = velkar::decode_key(options.get("--peer"), "PublicKey");
  if (!bind_to || !endpoint || !private_key || !peer_key) return std::fprintf(stderr, "bad arguments\n"), 2;
  std::optional<velkar::wg::Key> psk;
  if (!options.get("--psk").empty()) {
    psk = read_key_file(options.get("--psk"), "PresharedKey");
    // A preshared key that was asked for but cannot be read stops the run, rather than continuing
    // without one.
    if (!psk) return 2;
  }

  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Binding first fixes our local address and port; connecting then ties the socket to the relay's
  // endpoint, as Peer's plain send and recv require.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&*bind_to), sizeof(*bind_to)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&*endpoint), sizeof(*endpoint)) != 0) {
    std::perror("socket");
    return 1;
  }
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  // Captures its own shared pointer, so the offset lives as long as the engine's clock; Peer holds
  // another to the same value.
  velkar::wg::Clock clock = [offset] {
    return std::chrono::steady_clock::now().time_since_epoch() + std::chrono::nanoseconds(offset->load());
  };
  velkar::wg::EngineConfig config{*private_key, *peer_key, psk, 0, 0x4b340000};
  // The config already holds its copy, so this one can go; the config's copy is wiped once the
  // engine has been created, before its result is checked.
  velkar::wipe_secret(*private_key);
  auto engine = velkar::wg::create_engine(
      config, {clock, [] { return std::chrono::system_clock::now(); },
               [](std::span<std::uint8_t> out) { return velkar::os::random_bytes(out).has_value(); }});
  velkar::wipe_secret(config.private_key);
  if (!engine) return std::fprintf(stderr, "%s\n", engine.error().c_str()), 1;
  // From here Peer owns the socket and closes it on every return below.
  Peer peer(fd, std::move(*engine), offset);
  if (options.mode == "initiate") return run_initiate(peer);
  if (options.mode == "serve") return run_serve(peer, std::stoi(options.get("--seconds")));
  return 2;
}
#endif
