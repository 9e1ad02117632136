// "admin": maintenance of the store from the command line. Works while the
// server runs (the store is shared through its transactions).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "service/accounts.hpp"
#include "cli/backend_commands.hpp"
#include "cli/command_args.hpp"
#include "service/invites.hpp"
#include "service/nodes.hpp"
#include "store/order_store.hpp"
#include "relay/agent_admin.hpp"
#include "service/secrets.hpp"
#include "store/session_store.hpp"
#include "store/store_copy.hpp"
#include "store/store_schema.hpp"
#include "store/store_settings.hpp"
#include "common/text_file.hpp"

namespace velkar::backend {
namespace {

using Result = std::expected<void, std::string>;

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Results go to standard output and errors to standard error, so a script can read one without the
// other. Writing by length keeps any NUL byte inside the text.
void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Gives compact JSON on one line. Bytes that are not valid UTF-8 are replaced; with the library's
// default handler, dump would throw on them.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The count includes the command word itself: "credit bob 2" has three positional words, so credit
// asks for 3.
Result need(const ParsedArgs& a, std::size_t count, const char* usage) {
  if (a.positional.size() != count) return std::unexpected(std::string("usage: admin --db FILE ") + usage);
  return {};
}

// Folds the lookup's two failures, a store error and an absent user, into one error text. The name
// is normalised for the search, but the message shows it as typed.
std::expected<User, std::string> user_named(Database& db, const std::string& name) {
  auto user = find_user_by_name(db, normalize_username(name));
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected("no user " + name);
  return **user;
}

Result add_invite(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 2, "add-invite CODE [--uses N] [--hours H]"); !r) return r;
  // Defaults are one use and 2 * 3600 = 7200 seconds, kept unless an option replaces them. The
  // code is normalised first, so the length limit below applies to the form that is saved.
  Invite inv{normalize_invite_code(a.positional[1]), 1, 2 * 3600};
  if (inv.code.empty() || inv.code.size() > 64) return std::unexpected("invite code must have 1-64 characters");
  if (auto v = a.value("--uses")) {
    // Zero is accepted and saves an invite with no uses left.
    auto n = parse_integer(*v, 0, 1'000'000'000, "--uses");
    if (!n) return std::unexpected(n.error());
    inv.uses_left = *n;
  }
  if (auto v = a.value("--hours")) {
    auto s = parse_hours_as_secs(*v, "--hours");
    if (!s) return std::unexpected(s.error());
    inv.grant_secs = *s;
  }
  if (auto r = save_invite(db, inv, now_ms()); !r) return r;
  print(dump(Json{{"code", inv.code}, {"uses_left", inv.uses_left}, {"grant_secs", inv.grant_secs}}));
  return {};
}

// "-" reads one line from standard input, which keeps the password out of the process list and the
// shell history. A trailing carriage return from a Windows line end is dropped. Closed input gives
// an empty password, which create_user then refuses as too short.
std::expected<std::string, std::string> read_password(const std::string& arg) {
  if (arg != "-") return arg;
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result create_user(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 3, "create-user USERNAME PASSWORD|- [--hours H] [--display-name NAME] [--admin]"); !r) return r;
  std::string username = normalize_username(a.positional[1]);
  if (!is_valid_username(username)) return std::unexpected("username must have 3-32 characters from a-z, 0-9, . _ -");
  auto password = read_password(a.positional[2]);
  if (!password) return std::unexpected(password.error());
  // From here until the hash is made, each early return has to wipe the password first; keep that
  // up when adding a check.
  if (password->size() < 6) {
    wipe(*password);
    return std::unexpected("password needs at least 6 characters");
  }
  // The hashing cost comes from the store rather than from a constant here, and without it no user
  // is created.
  auto cost = recorded_password_iterations(db);
  if (!cost) {
    wipe(*password);
    return std::unexpected(cost.error());
  }
  // The username doubles as display name, and the balance starts at zero, until the options below
  // change them. Once the hash exists the plain password is wiped, so the later returns need no
  // wipe.
  NewUser nu{username, username, hash_password(*password, *cost), 0};
  wipe(*password);
  if (auto v = a.value("--display-name")) {
    auto cleaned = clean_display_name(*v);
    if (!cleaned) return std::unexpected("display name must be 1-64 printable characters");
    nu.display_name = *cleaned;
  }
  if (auto v = a.value("--hours")) {
    auto s = parse_hours_as_secs(*v, "--hours");
    if (!s) return std::unexpected(s.error());
    nu.balance_secs = *s;
  }
  // Looked up before the insert to give a clear message when the name is taken.
  auto existing = find_user_by_name(db, username);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::unexpected("user " + username + " exists");
  auto user = insert_user(db, nu, now_ms());
  if (!user) return std::unexpected(user.error());
  if (a.flags.contains("--admin")) {
    if (auto r = set_admin(db, user->id, true); !r) return r;
    // This copy was returned by the insert, before the right was granted, so it is updated by hand
    // to make the printed JSON correct.
    user->is_admin = true;
  }
  print(dump(user_json(*user)));
  return {};
}

Result issue_token_cmd(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 2, "issue-token USERNAME"); !r) return r;
  auto user = user_named(db, a.positional[1]);
  if (!user) return std::unexpected(user.error());
  auto token = issue_token(db, user->id, now_ms());
  if (!token) return std::unexpected(token.error());
  // Printed bare, not as JSON, so the output is exactly the token and a line end. The local copy
  // is wiped afterwards.
  print(*token);
  wipe(*token);
  return {};
}

Result credit(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 3, "credit USERNAME HOURS"); !r) return r;
  auto user = user_named(db, a.positional[1]);
  if (!user) return std::unexpected(user.error());
  // Fractions are allowed: "1.5" adds 5400 seconds.
  auto secs = parse_hours_as_secs(a.positional[2], "HOURS");
  if (!secs) return std::unexpected(secs.error());
  // The transaction is scoped to this user's account, so the user has to be resolved before it can
  // begin. A failed add_credit returns without reaching the commit.
  auto tx = Transaction::begin(db, {scope::account(user->id)});
  if (!tx) return std::unexpected(tx.error());
  if (auto r = add_credit(db, user->id, *secs); !r) return r;
  if (auto r = tx->commit(); !r) return r;
  // Read again after the commit, because the first copy still holds the old balance.
  auto fresh = user_named(db, a.positional[1]);
  if (!fresh) return std::unexpected(fresh.error());
  print(dump(user_json(*fresh)));
  return {};
}

Result show_user(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 2, "show-user USERNAME"); !r) return r;
  auto user = user_named(db, a.positional[1]);
  if (!user) return std::unexpected(user.error());
  print(dump(user_json(*user)));
  return {};
}

Result mark_paid(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 2, "mark-paid ORDER_ID"); !r) return r;
  auto order = mark_order_paid(db, a.positional[1], now_ms());
  if (!order) return std::unexpected(order.error());
  print(dump(Json{{"order_id", order->id}, {"status", order->status}, {"user_id", order->user_id},
                  {"grant_secs", order->grant_secs}}));
  return {};
}

// Takes either one node as JSON or a file of nodes. Both forms are parsed completely before the
// first save, so a malformed entry anywhere in the file stores nothing.
Result add_node(Database& db, const ParsedArgs& a) {
  std::vector<Node> nodes;
  if (auto file = a.value("--file")) {
    // With --file only the command word may remain; a node given as JSON as well is a usage error.
    if (auto r = need(a, 1, "add-node --file NODES_FILE"); !r) return r;
    auto text = read_text_file(*file);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_nodes_file(*text);
    if (!parsed) return std::unexpected(parsed.error());
    nodes = std::move(*parsed);
  } else {
    if (auto r = need(a, 2, "add-node NODE_JSON | add-node --file NODES_FILE"); !r) return r;
    auto doc = parse_strict_json_object(a.positional[1]);
    if (!doc) return std::unexpected("node JSON: " + doc.error());
    auto node = node_from_json(*doc);
    if (!node) return std::unexpected(node.error());
    nodes.push_back(std::move(*node));
  }
  // Each node is printed once its own save succeeds, so after a failure the output shows which
  // ones were already stored.
  for (const Node& n : nodes) {
    if (auto r = save_node(db, n); !r) return r;
    print(dump(node_store_json(n)));
  }
  return {};
}

Result list_nodes(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 1, "list-nodes"); !r) return r;
  auto nodes = load_nodes(db);
  if (!nodes) return std::unexpected(nodes.error());
  Json list = Json::array();
  for (const Node& n : *nodes) {
    Json j = node_store_json(n);
    auto peers = active_count(db, n.id);
    if (!peers) return std::unexpected(peers.error());
    j["active_peers"] = *peers;
    list.push_back(std::move(j));
  }
  // Works on the finished array in place, so it has to come after the loop.
  if (auto r = add_agent_fields(db, list); !r) return r;
  // Printed as one indented array, unlike list-sessions with its one object per line. With no
  // nodes it is still valid JSON: an empty array.
  print(list.dump(2, ' ', false, Json::error_handler_t::replace));
  return {};
}

Result show_session(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 2, "show-session SESSION_ID"); !r) return r;
  auto s = find_session(db, a.positional[1]);
  if (!s) return std::unexpected(s.error());
  // The outer result reports a store error and the inner one an absent session; both are checked
  // before the double dereference below.
  if (!*s) return std::unexpected("no session " + a.positional[1]);
  print(dump(session_json(**s)));
  return {};
}

Result list_sessions_cmd(Database& db, const ParsedArgs& a) {
  if (auto r = need(a, 1, "list-sessions [--user USERNAME] [--active]"); !r) return r;
  std::string user_id;
  // An unknown username is an error here, not an empty list.
  if (auto name = a.value("--user")) {
    auto user = user_named(db, *name);
    if (!user) return std::unexpected(user.error());
    user_id = user->id;
  }
  auto rows = list_sessions(db, user_id, a.flags.contains("--active"));
  if (!rows) return std::unexpected(rows.error());
  for (const SessionRow& s : *rows) print(dump(session_json(s)));
  return {};
}

Json totals_json(const StoreTotals& t) {
  Json rows = Json::object();
  for (const auto& [table, n] : t.rows) rows[table] = n;
  return Json{{"rows", rows}, {"balance_secs_total", t.balance_secs}, {"billed_secs_total", t.billed_secs},
              {"balances_sha256", t.balances_digest}};
}

// "migrate --from FILE.db --to postgresql://…": both stores are opened (and
// brought to the latest schema), the copy is checked by counts and balances.
int migrate_command(const ParsedArgs& a) {
  auto from_location = a.value("--from");
  auto to_location = a.value("--to");
  if (a.positional.size() != 1 || !from_location || !to_location) {
    std::fprintf(stderr, "usage: velkar-backend admin migrate --from FILE.db --to postgresql://...\n");
    return 2;
  }
  auto from = open_store(*from_location);
  if (!from) {
    std::fprintf(stderr, "%s\n", from.error().c_str());
    return 1;
  }
  auto to = open_store(*to_location);
  if (!to) {
    std::fprintf(stderr, "%s\n", to.error().c_str());
    return 1;
  }
  auto copied = copy_store(*from, *to);
  if (!copied) {
    std::fprintf(stderr, "migrate: %s\n", copied.error().c_str());
    return 1;
  }
  Json report = totals_json(*copied);
  // Reached only after copy_store has succeeded, so a failed check never prints a report.
  report["verified"] = true;
  print(dump(report));
  std::fflush(stdout);
  return 0;
}

}  // namespace

// Parses the words, opens the store and runs one command. Wrong usage exits with 2; a store that
// does not open, an unknown command or a failed one exits with 1.
int admin_command(const std::vector<std::string>& words) {
  // One option list serves all the commands, so a new command's options must be added here or
  // parsing rejects them.
  auto args = parse_args(words, {"--db", "--uses", "--hours", "--display-name", "--file", "--user", "--from", "--to"},
                         {"--active", "--admin"});
  if (!args || args->positional.empty()) {
    std::fprintf(stderr, "%s\n", args ? "usage: velkar-backend admin --db FILE COMMAND ..." : args.error().c_str());
    return 2;
  }
  // Handled before the store is opened, since otherwise migrate would also open the default
  // database, which it does not use.
  if (args->positional.front() == "migrate") return migrate_command(*args);
  auto db = open_store(args->value("--db").value_or("velkar-backend.db"));
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  const std::string& cmd = args->positional.front();
  // A default Result means success, so the chain ends in an else that turns an unknown command
  // into an error.
  Result r;
  if (cmd == "add-invite") r = add_invite(*db, *args);
  else if (cmd == "create-user") r = create_user(*db, *args);
  else if (cmd == "issue-token") r = issue_token_cmd(*db, *args);
  else if (cmd == "credit") r = credit(*db, *args);
  else if (cmd == "show-user") r = show_user(*db, *args);
  else if (cmd == "mark-paid") r = mark_paid(*db, *args);
  else if (cmd == "add-node") r = add_node(*db, *args);
  else if (cmd == "list-nodes") r = list_nodes(*db, *args);
  else if (cmd == "show-session") r = show_session(*db, *args);
  else if (cmd == "list-sessions") r = list_sessions_cmd(*db, *args);
  else if (is_agent_admin_command(cmd)) r = agent_admin_command(*db, args->positional, now_ms());
  else r = std::unexpected("unknown admin command " + cmd);
  // Flushed before the error is written, so that when both streams go to one place the results
  // printed before a failure come first.
  std::fflush(stdout);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace velkar::backend
