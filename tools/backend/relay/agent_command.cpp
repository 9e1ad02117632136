/*
 * Runs the relay agent as a foreground process. It reads the settings, then checks the secret,
 * backend address, state file and CA file, so a bad setup ends the program before the first round.
 * After that it repeats rounds, waiting the set interval when the backend answered and a growing,
 * slightly random delay when it did not. SIGINT or SIGTERM ends the loop during a wait.
 */
#include "relay/agent_command.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <random>

#include "cli/command_args.hpp"
#include "common/backend_log.hpp"
#include "relay/agent_loop.hpp"
#include "relay/agent_secret.hpp"

namespace velkar::backend {
namespace {

constexpr const char* kUsage =
    "usage: velkar-backend agent --backend https://HOST[:PORT] --node NODE_ID --secret-file FILE "
    "--uapi-socket PATH --state-file FILE [--ca FILE] [--interval-secs N]";

struct AgentSettings {
  BackendAddress backend;
  std::string secret_file;
  std::string uapi_socket;
  std::string state_file;
  std::chrono::milliseconds interval{2000};
};

std::expected<AgentSettings, std::string> read_settings(const std::vector<std::string>& words) {
  auto args = parse_args(words, {"--backend", "--node", "--secret-file", "--uapi-socket", "--state-file", "--ca",
                                 "--interval-secs"},
                         {});
  if (!args) return std::unexpected(args.error());
  if (!args->positional.empty()) return std::unexpected("unexpected word " + args->positional.front());
  AgentSettings s;
  // Checking all required options first is what lets the lines below dereference their values.
  for (const char* name : {"--backend", "--node", "--secret-file", "--uapi-socket", "--state-file"}) {
    if (!args->value(name)) return std::unexpected(std::string(name) + " is required");
  }
  s.backend = {*args->value("--backend"), *args->value("--node"), args->value("--ca").value_or("")};
  s.secret_file = *args->value("--secret-file");
  s.uapi_socket = *args->value("--uapi-socket");
  s.state_file = *args->value("--state-file");
  if (auto v = args->value("--interval-secs")) {
    // Accepts 1 to 60 seconds; without the option the interval stays at 2 seconds.
    auto secs = parse_integer(*v, 1, 60, "--interval-secs");
    if (!secs) return std::unexpected(secs.error());
    s.interval = std::chrono::seconds(*secs);
  }
  return s;
}

// The same set is blocked at startup and waited on between rounds; a signal left out of it would
// not be noticed by the wait.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Sleeps; true when a stop signal came meanwhile.
bool stopped_during(const sigset_t& signals, std::chrono::milliseconds wait) {
  // A fixed deadline keeps the total right when sigtimedwait returns early: the loop works out
  // what is left and waits again. With 2.5 seconds left, the timespec holds 2 seconds and
  // 500000000 nanoseconds.
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timespec ts{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    int sig = sigtimedwait(&signals, nullptr, &ts);
    if (sig > 0) return true;
  }
}

}  // namespace

// Returns 2 for wrong usage, 1 when the setup fails and 0 after a stop signal.
int agent_command(const std::vector<std::string>& words) {
  auto settings = read_settings(words);
  if (!settings) {
    log_line("agent: " + settings.error());
    log_line(kUsage);
    return 2;
  }
  auto secret = read_agent_secret(settings->secret_file);
  if (!secret) {
    log_line("agent: " + secret.error());
    return 1;
  }
  auto backend = BackendPeerSource::create(settings->backend, std::move(*secret));
  if (!backend) {
    log_line("agent: --backend: " + backend.error());
    return 1;
  }
  auto record = AddedPeersRecord::load(settings->state_file);
  if (!record) {
    log_line("agent: " + record.error());
    return 1;
  }
  if (auto w = record->check_writable(); !w) {
    log_line("agent: " + w.error());
    return 1;
  }
  if (!settings->backend.ca_file.empty() && ::access(settings->backend.ca_file.c_str(), R_OK) != 0) {
    log_line("agent: --ca " + settings->backend.ca_file + " cannot be read");
    return 1;
  }
  // Stop signals are taken between rounds, so a round is never cut in half.
  sigset_t signals = stop_signals();
  // Blocked signals stay pending, so one that arrives during a round is picked up by the next
  // wait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a socket whose other end has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  UapiRelayInterface relay(settings->uapi_socket);
  RelayAgent agent(*backend, relay, *record);
  Backoff backoff(std::chrono::seconds(1), std::chrono::seconds(10));
  // Agents that lost the backend together do not all come back in the same instant.
  std::minstd_rand jitter(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::time(nullptr)));
  log_line("agent: node " + settings->backend.node_id + ", interface " + settings->uapi_socket + ", " +
           std::to_string(record->peers().size()) + " peer(s) of its own recorded");
  for (;;) {
    RoundOutcome round = agent.run_round();
    std::chrono::milliseconds wait = settings->interval;
    if (round.backend_answered) {
      backoff.reset();
    } else {
      wait = backoff.next();
      // Shortens the delay by 0 to 19.9 percent. For a wait of 10000 ms and a remainder of 150,
      // 1500 ms come off and 8500 remain.
      wait -= wait * static_cast<int>(jitter() % 200) / 1000;
    }
    if (stopped_during(signals, wait)) break;
  }
  log_line("agent: stopped; the interface keeps its peers");
  return 0;
}

}  // namespace velkar::backend
