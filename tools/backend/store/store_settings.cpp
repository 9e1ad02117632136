#include "store/store_settings.hpp"

namespace velkar::backend {

std::expected<unsigned, std::string> recorded_password_iterations(Database& db) {
  auto st = db.prepare("SELECT value FROM settings WHERE name = 'password_iterations'");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->integer(0) <= 0) return kDefaultPasswordIterations;
  return static_cast<unsigned>(st->integer(0));
}

std::expected<void, std::string> record_password_iterations(Database& db, unsigned iterations) {
  auto st = db.prepare("INSERT OR REPLACE INTO settings(name, value) VALUES('password_iterations', ?)");
  if (!st) return std::unexpected(st.error());
  st->bind({std::int64_t{iterations}});
  return st->run();
}

}  // namespace velkar::backend
