// "serve": the HTTP(S) service until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include "cli/backend_commands.hpp"
#include "common/backend_log.hpp"
#include "cli/command_args.hpp"
#include "http/http_api.hpp"
#include "http/agent_routes.hpp"
#include "http/http_server.hpp"
#include "relay/agent_api.hpp"
#include "service/nodes.hpp"
#include "common/periodic_task.hpp"
#include "service/promptpay.hpp"
#include "service/service.hpp"
#include "http/client_address.hpp"
#include "store/store_schema.hpp"
#include "store/store_settings.hpp"
#include "common/text_file.hpp"

namespace velkar::backend {
namespace {

// Everything the command line decides, gathered before the store is opened. An empty nodes_file
// means no import, and empty cert and key mean no TLS identity; read_settings refuses one of the
// pair without the other.
struct ServeSettings {
  std::string db_path;
  std::string listen = "127.0.0.1";
  int port = 8080;
  std::string nodes_file;
  std::string cert;
  std::string key;
  bool manual_clock = false;
  ServiceConfig service;
  HttpLimits http;
};

// Returns complete settings or a single error text, without opening any file or store. Options
// that were not given keep the fallback named here or, for the trial hours, proxies and PromptPay
// ID, whatever ServiceConfig and HttpLimits start with.
std::expected<ServeSettings, std::string> read_settings(const std::vector<std::string>& words) {
  auto args = parse_args(words,
                         {"--db", "--listen", "--port", "--nodes", "--cert", "--key", "--session-timeout-secs",
                          "--trial-hours", "--trials-per-address", "--auth-attempts", "--auth-window-secs",
                          "--password-iterations", "--promptpay-id", "--request-deadline-secs",
                          "--max-connections-per-address", "--max-connections", "--agent-offline-secs",
                          "--trusted-proxy"},
                         {"--manual-clock"});
  if (!args) return std::unexpected(args.error());
  if (!args->positional.empty()) return std::unexpected("unexpected word " + args->positional.front());
  ServeSettings s;
  s.db_path = args->value("--db").value_or("velkar-backend.db");
  s.listen = args->value("--listen").value_or("127.0.0.1");
  s.nodes_file = args->value("--nodes").value_or("");
  s.cert = args->value("--cert").value_or("");
  s.key = args->value("--key").value_or("");
  s.manual_clock = args->flags.contains("--manual-clock");
  if (s.cert.empty() != s.key.empty()) return std::unexpected("--cert and --key go together");
  // A given option must parse within min..max, and its name goes along for the error text. The
  // fallback is returned without a range check, so it has to lie inside the range by itself.
  auto number = [&](const char* name, std::int64_t fallback, std::int64_t min,
                    std::int64_t max) -> std::expected<std::int64_t, std::string> {
    auto v = args->value(name);
    return v ? parse_integer(*v, min, max, name) : fallback;
  };
  auto port = number("--port", 8080, 0, 65535);
  auto timeout = number("--session-timeout-secs", 90, 1, 86400);
  auto trials = number("--trials-per-address", 1, 0, 1000000);
  auto attempts = number("--auth-attempts", 10, 0, 1000000);
  auto window = number("--auth-window-secs", 60, 1, 86400);
  auto iterations = number("--password-iterations", kDefaultPasswordIterations, 1000, 10000000);
  auto deadline = number("--request-deadline-secs", 10, 1, 3600);
  auto per_address = number("--max-connections-per-address", 32, 0, 100000);
  auto total = number("--max-connections", 16384, 16, 1000000);
  auto agent_offline = number("--agent-offline-secs", 15, 1, 86400);
  // Has to run before the results are dereferenced below, since reading the value of an expected
  // that holds an error is undefined. With several bad numbers the first in this list is reported,
  // whatever their order on the command line.
  for (auto* r : {&port, &timeout, &trials, &attempts, &window, &iterations, &deadline, &per_address, &total,
                  &agent_offline}) {
    if (!*r) return std::unexpected(r->error());
  }
  s.port = static_cast<int>(*port);
  s.service.session_timeout_secs = *timeout;
  // The narrowing casts here and below lose nothing: the ranges above are non-negative and end at
  // 10000000 at most, which fits in 32 bits.
  s.service.trials_per_address_per_day = static_cast<std::uint32_t>(*trials);
  s.service.auth_attempts = static_cast<std::uint32_t>(*attempts);
  s.service.auth_window_secs = *window;
  s.service.password_iterations = static_cast<unsigned>(*iterations);
  s.http.request_deadline = std::chrono::seconds(*deadline);
  s.http.max_connections_per_client = static_cast<unsigned>(*per_address);
  s.http.max_connections = static_cast<unsigned>(*total);
  s.service.agent_offline_ms = *agent_offline * 1000;
  // The text becomes whole seconds first and hours again after that: "1.5" gives 5400 seconds and
  // is stored as 1.5.
  if (auto h = args->value("--trial-hours")) {
    auto secs = parse_hours_as_secs(*h, "--trial-hours");
    if (!secs) return std::unexpected(secs.error());
    s.service.trial_hours = static_cast<double>(*secs) / 3600.0;
  }
  if (auto proxies = args->value("--trusted-proxy")) {
    for (std::string_view rest = *proxies; !rest.empty();) {
      std::string_view one = rest.substr(0, rest.find(','));
      rest.remove_prefix(std::min(rest.size(), one.size() + 1));
      // Written as the server writes a peer, so that they compare equal.
      auto address = canonical_address(one);
      if (!address) return std::unexpected("--trusted-proxy: not an address: " + std::string(one));
      s.http.trusted_proxies.push_back(*address);
    }
  }
  if (auto id = args->value("--promptpay-id")) {
    if (!is_valid_promptpay_id(*id)) return std::unexpected("--promptpay-id must be 10, 13 or 15 digits");
    s.service.promptpay_id = *id;
  }
  return s;
}

// The whole file is parsed before the first save, so a file that does not parse changes nothing. A
// failing save stops the loop, with the nodes before it already handed to save_node.
std::expected<void, std::string> import_nodes(Database& db, const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected("cannot read nodes file " + path);
  auto nodes = parse_nodes_file(*text);
  if (!nodes) return std::unexpected(nodes.error());
  for (const Node& n : *nodes) {
    if (auto r = save_node(db, n); !r) return r;
  }
  return {};
}

// An empty optional means that no certificate was configured, which is not an error. Testing cert
// alone is enough because read_settings lets the two paths through only as a pair.
std::expected<std::optional<TlsIdentity>, std::string> read_tls(const ServeSettings& s) {
  if (s.cert.empty()) return std::optional<TlsIdentity>{};
  auto cert = read_text_file(s.cert);
  if (!cert) return std::unexpected(cert.error());
  auto key = read_text_file(s.key);
  if (!key) return std::unexpected(key.error());
  return TlsIdentity{std::move(*cert), std::move(*key)};
}

// Each connection holds a descriptor: the soft limit is raised as far as the
// hard one allows, and the connection total kept below it.
unsigned fit_descriptor_limit(unsigned connections) {
  constexpr unsigned kOtherDescriptors = 64;  // store, listen socket, relay sockets, ...
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
  if (limit.rlim_cur < limit.rlim_max) {
    // The limit is read back because raising it can fail; the decision below then rests on what is
    // really in force.
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
    (void)getrlimit(RLIMIT_NOFILE, &limit);
  }
  // The default 16384 connections need a limit of 16448 to pass unchanged.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= connections + kOtherDescriptors) return connections;
  // A limit of 1024 leaves 960 connections. At 128 or less the subtraction would leave too little
  // or wrap around, so the result stays at 64.
  auto fitted = static_cast<unsigned>(limit.rlim_cur > 2 * kOtherDescriptors ? limit.rlim_cur - kOtherDescriptors
                                                                              : kOtherDescriptors);
  log_line("serve: at most " + std::to_string(fitted) + " connections: the descriptor limit is " +
           std::to_string(limit.rlim_cur));
  return fitted;
}

// Signals are taken by this thread with sigwait; every thread started later
// inherits the block, so none of them is interrupted.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // sigwait needs the signals blocked; otherwise their default action would end the process before
  // the orderly stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that goes away mid-reply must not end the process.
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

}  // namespace

// Returns 2 for bad arguments, 1 when a startup step fails and 0 after a stop signal. The store is
// opened, tested and given its nodes before the port is opened, so a failure there shows before
// any client can connect.
int serve_command(const std::vector<std::string>& words) {
  auto settings = read_settings(words);
  if (!settings) {
    log_line("serve: " + settings.error());
    return 2;
  }
  auto db = open_store(settings->db_path);
  if (!db) {
    log_line("serve: " + db.error());
    return 1;
  }
  if (auto w = db->check_writable(); !w) {
    // A PostgreSQL location may carry a password: it is never written out.
    std::string where = is_postgresql_location(settings->db_path) ? "(PostgreSQL)" : settings->db_path;
    log_line("serve: the database " + where + " cannot be written (" + w.error() + ")");
    return 1;
  }
  if (auto r = record_password_iterations(*db, settings->service.password_iterations); !r) {
    log_line("serve: " + r.error());
    return 1;
  }
  if (!settings->nodes_file.empty()) {
    if (auto r = import_nodes(*db, settings->nodes_file); !r) {
      log_line("serve: " + r.error());
      return 1;
    }
  }
  auto tls = read_tls(*settings);
  if (!tls) {
    log_line("serve: " + tls.error());
    return 1;
  }
  // Must stay ahead of the sweeper and any other thread that is to inherit the mask.
  sigset_t signals = block_stop_signals();
  settings->http.max_connections = fit_descriptor_limit(settings->http.max_connections);

  SystemClock system_clock;
  // Starts at the real time and then stands still until advance_ms is called.
  ManualClock manual_clock(system_clock.now_ms());
  // The cast gives both branches the common base type. Service and AgentApi receive this
  // reference, so the clocks are declared before them and are destroyed after them.
  const Clock& clock = settings->manual_clock ? static_cast<const Clock&>(manual_clock) : system_clock;
  Service service(std::move(*db), clock, settings->service, default_relay_hooks());
  // Relay agents check in on a connection of their own, without the service's lock.
  auto agent_db = open_store(settings->db_path);
  if (!agent_db) {
    log_line("serve: " + agent_db.error());
    return 1;
  }
  // Seconds become milliseconds here, 90 giving 90000; agent_offline_ms is in milliseconds
  // already, and a third of the default 15000 is 5000.
  AgentApi agents(std::move(*agent_db), clock, settings->service.session_timeout_secs * 1000,
                  settings->service.agent_offline_ms / 3);

  auto socket = ListenSocket::open(settings->listen, settings->port);
  if (!socket) {
    log_line("serve: cannot listen on " + settings->listen + ":" + std::to_string(settings->port) + ": " +
             socket.error());
    return 1;
  }
  // Read now because the socket is moved into the server below.
  std::string endpoint = socket->endpoint();
  // The API gets a clock it can move only under --manual-clock, and a null pointer otherwise.
  auto api = api_routes(service, settings->manual_clock ? &manual_clock : nullptr);
  // The handler keeps a reference to agents, so the server must be gone before agents is
  // destroyed.
  auto server = HttpServer::start(std::move(*socket), *tls, settings->http, with_agent_routes(agents, std::move(api)));
  if (!server) {
    log_line("serve: " + server.error());
    return 1;
  }
  std::printf("listening on %s\n", endpoint.c_str());
  // Output to a pipe or file is buffered, and without the flush the line could stay unseen while
  // this thread sits in sigwait.
  std::fflush(stdout);
  {
    // The inner block ends the sweeper first: its destructor joins the thread, so no sweep is
    // running once the server is taken down.
    PeriodicTask sweeper(std::chrono::seconds(1), [&service] { service.sweep(); });
    int sig = 0;
    sigwait(&signals, &sig);
  }
  // Released explicitly while the service and the agents' API, which its handlers use, still
  // exist.
  server->reset();
  log_line("serve: stopped");
  return 0;
}

}  // namespace velkar::backend
