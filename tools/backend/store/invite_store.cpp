/*
 * Looks up, saves and spends invite codes with prepared statements on the caller's Database,
 * handing failures back as error strings. Spending a code changes two tables, invites and then
 * redemptions, and no transaction is opened here. The caller has to hold one around use_invite, so
 * that a refused redemption also takes back the use.
 */
#include "store/invite_store.hpp"

namespace velkar::backend {

std::expected<std::optional<Invite>, std::string> find_invite(Database& db, std::string_view code) {
  auto st = db.prepare("SELECT code, uses_left, grant_secs FROM invites WHERE code = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(code)});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // An unknown code is a successful, empty answer; the error side means the database failed.
  if (!*row) return std::optional<Invite>{};
  return std::optional<Invite>{Invite{st->text(0), st->integer(1), st->integer(2)}};
}

std::expected<void, std::string> save_invite(Database& db, const Invite& invite, std::int64_t now_ms) {
  // Saving a known code again replaces its uses and grant but keeps the first created_at_ms.
  auto st = db.prepare(
      "INSERT INTO invites(code, uses_left, grant_secs, created_at_ms) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(code) DO UPDATE SET uses_left = excluded.uses_left, grant_secs = excluded.grant_secs");
  if (!st) return std::unexpected(st.error());
  st->bind({invite.code, invite.uses_left, invite.grant_secs, now_ms});
  return st->run();
}

std::expected<void, std::string> use_invite(Database& db, std::string_view code, std::string_view user_id,
                                            std::int64_t now_ms) {
  // Test and decrement are one statement: with uses_left at 1, one caller takes it to 0 and the
  // next matches no row.
  auto st = db.prepare("UPDATE invites SET uses_left = uses_left - 1 WHERE code = ? AND uses_left > 0");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(code)});
  if (auto r = st->run(); !r) return r;
  // An unknown code also changes no row and gets this same message.
  if (db.changes() != 1) return std::unexpected("invite code " + std::string(code) + " has no uses left");
  // A second redemption by one account fails here, whichever process checked first.
  auto rec = db.prepare("INSERT INTO redemptions(code, user_id, at_ms) VALUES(?, ?, ?)");
  if (!rec) return std::unexpected(rec.error());
  rec->bind({std::string(code), std::string(user_id), now_ms});
  return rec->run();
}

std::expected<bool, std::string> has_redeemed(Database& db, std::string_view code, std::string_view user_id) {
  auto st = db.prepare("SELECT 1 FROM redemptions WHERE code = ? AND user_id = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(code), std::string(user_id)});
  return st->step();
}

}  // namespace velkar::backend
