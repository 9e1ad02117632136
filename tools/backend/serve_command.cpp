// "serve": the HTTP(S) service until SIGINT or SIGTERM.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <thread>

#include "backend_commands.hpp"
#include "backend_log.hpp"
#include "command_args.hpp"
#include "http_api.hpp"
#include "nodes.hpp"
#include "promptpay.hpp"
#include "service.hpp"
#include "store_schema.hpp"

namespace velkar::backend {
namespace {

// read_settings assigns the fields here and in service itself, with its own fallbacks, so a
// default changed here alone has no effect. The exceptions are trial_hours and promptpay_id, which
// keep their ServiceConfig defaults unless the option is given.
struct ServeSettings {
  std::string db_path;
  std::string listen = "127.0.0.1";
  int port = 8080;
  std::string nodes_file;
  std::string cert;
  std::string key;
  bool manual_clock = false;
  ServiceConfig service;
};

std::expected<ServeSettings, std::string> read_settings(const std::vector<std::string>& words) {
  auto args = parse_args(words,
                         {"--db", "--listen", "--port", "--nodes", "--cert", "--key", "--session-timeout-secs",
                          "--trial-hours", "--trials-per-address", "--auth-attempts", "--auth-window-secs",
                          "--password-iterations", "--promptpay-id"},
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
  // Both empty means plain HTTP; one without the other is refused.
  if (s.cert.empty() != s.key.empty()) return std::unexpected("--cert and --key go together");
  // An absent option yields the fallback without a range check; a given one is parsed against min
  // and max.
  auto number = [&](const char* name, std::int64_t fallback, std::int64_t min,
                    std::int64_t max) -> std::expected<std::int64_t, std::string> {
    auto v = args->value(name);
    return v ? parse_integer(*v, min, max, name) : fallback;
  };
  // Port 0 is allowed and makes serve_command bind to a free port of the system's choice.
  auto port = number("--port", 8080, 0, 65535);
  auto timeout = number("--session-timeout-secs", 90, 1, 86400);
  auto trials = number("--trials-per-address", 1, 0, 1000000);
  auto attempts = number("--auth-attempts", 10, 0, 1000000);
  auto window = number("--auth-window-secs", 60, 1, 86400);
  auto iterations = number("--password-iterations", 100000, 1000, 10000000);
  // Each result must be tested here before it is dereferenced below; with several bad options the
  // first in this list is reported.
  for (auto* r : {&port, &timeout, &trials, &attempts, &window, &iterations}) {
    if (!*r) return std::unexpected(r->error());
  }
  s.port = static_cast<int>(*port);
  s.service.session_timeout_secs = *timeout;
  s.service.trials_per_address_per_day = static_cast<std::uint32_t>(*trials);
  s.service.auth_attempts = static_cast<std::uint32_t>(*attempts);
  s.service.auth_window_secs = *window;
  s.service.password_iterations = static_cast<unsigned>(*iterations);
  if (auto h = args->value("--trial-hours")) {
    auto secs = parse_hours_as_secs(*h, "--trial-hours");
    if (!secs) return std::unexpected(secs.error());
    // The value is parsed into whole seconds and turned back into hours: 1800 seconds gives 0.5.
    s.service.trial_hours = static_cast<double>(*secs) / 3600.0;
  }
  if (auto id = args->value("--promptpay-id")) {
    if (!is_valid_promptpay_id(*id)) return std::unexpected("--promptpay-id must be 10, 13 or 15 digits");
    s.service.promptpay_id = *id;
  }
  return s;
}

// The whole file is parsed before the first node is saved, so a bad entry leaves the store as it
// was. Nodes are inserted or updated by id; those in the store but absent from the file stay
// there.
std::expected<void, std::string> import_nodes(Database& db, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected("cannot read nodes file " + path);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  auto nodes = parse_nodes_file(text);
  if (!nodes) return std::unexpected(nodes.error());
  for (const Node& n : *nodes) {
    if (auto r = save_node(db, n); !r) return r;
  }
  return {};
}

// Runs the periodic sweep until told to stop.
class Sweeper {
 public:
  explicit Sweeper(Service& service) : thread_([this, &service] { run(service); }) {}
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;
  // stop_ is set under the mutex so that the change cannot fall between run's test of it and its
  // wait, where the notification would be missed. The join waits for a sweep in progress, so the
  // service is no longer used once the destructor returns.
  ~Sweeper() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run(Service& service) {
    std::unique_lock lock(mutex_);
    // wait_for gives false after a second without a stop, which leads to a sweep, and true as soon
    // as stop_ is set, which ends the loop.
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
      // Released during the sweep so that the destructor can set stop_ meanwhile; the wait needs
      // the lock held again.
      lock.unlock();
      service.sweep();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  // Declared last because members are initialised in this order and the new thread uses the other
  // three at once.
  std::thread thread_;
};

}  // namespace

// Returns 2 for a bad command line, 1 when the store, nodes file, certificate or port fails, and 0
// after a stop. The port is bound before the signal and sweeper threads start, so the early
// returns have no thread to join.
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
  if (!settings->nodes_file.empty()) {
    if (auto r = import_nodes(*db, settings->nodes_file); !r) {
      log_line("serve: " + r.error());
      return 1;
    }
  }
  // Signals are taken by one thread with sigwait; every other thread inherits the block.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Has to come before the threads below are created: in a thread with these signals unblocked,
  // SIGTERM would take its default action and end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SystemClock system_clock;
  ManualClock manual_clock(system_clock.now_ms());
  // Both clocks are declared before the service, which keeps a reference to the chosen one, and so
  // outlive it.
  const Clock& clock = settings->manual_clock ? static_cast<const Clock&>(manual_clock) : system_clock;
  // The database is moved into the service; db must not be used from here on.
  Service service(std::move(*db), clock, settings->service, default_relay_hooks());

  std::unique_ptr<httplib::Server> server;
  if (!settings->cert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(settings->cert.c_str(), settings->key.c_str());
    if (!tls->is_valid()) {
      log_line("serve: cannot load the certificate or key");
      return 1;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  install_routes(*server, service, settings->manual_clock ? &manual_clock : nullptr);
  int port = settings->port;
  if (port == 0) {
    port = server->bind_to_any_port(settings->listen);
  } else if (!server->bind_to_port(settings->listen, port)) {
    port = -1;
  }
  if (port <= 0) {
    log_line("serve: cannot listen on " + settings->listen + ":" + std::to_string(settings->port));
    return 1;
  }
  std::printf("listening on %s:%d\n", settings->listen.c_str(), port);
  // Standard output to a pipe is block-buffered, so without the flush a program waiting for this
  // line to learn the port would not see it.
  std::fflush(stdout);

  std::atomic<bool> stopping{false};
  std::atomic<bool> listen_done{false};
  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    stopping = true;
    // A signal that lands before the accept loop runs would be lost: repeat until it ends.
    while (!listen_done) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  {
    // The sweeper runs while the server accepts connections. Leaving the block joins its thread
    // while the service still exists.
    Sweeper sweeper(service);
    server->listen_after_bind();
    listen_done = true;
  }
  // listen_after_bind can also return without a signal. The signal thread would then still sit in
  // sigwait and the join below would hang, so the process sends itself the signal.
  if (!stopping) kill(getpid(), SIGTERM);  // releases the signal thread
  signal_thread.join();
  log_line("serve: stopped");
  return 0;
}

}  // namespace velkar::backend
