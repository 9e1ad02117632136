/*
 * Builds the account object for replies and checks the names users type. is_valid_username refuses
 * capitals, so a typed name has to pass through normalize_username first.
 */
#include "service/accounts.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar::backend {

Json user_json(const User& user) {
  return Json{{"id", user.id},
              {"username", user.username},
              {"display_name", user.display_name},
              {"balance_secs", user.balance_secs},
              {"balance_hours", static_cast<double>(user.balance_secs) / 3600.0},
              {"is_admin", user.is_admin}};
}

std::string normalize_username(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Plain ASCII ranges keep the result independent of the locale, unlike tolower.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_valid_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> clean_display_name(std::string_view text) {
  std::string_view t = trim(text);
  // The limit counts bytes: 64 leave room for 21 three-byte characters.
  if (t.empty() || t.size() > 64 || !is_valid_utf8(t)) return std::nullopt;
  // Unsigned, because as negative chars the bytes of multi-byte characters would fail the test
  // against 0x20.
  for (unsigned char c : t) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return std::string(t);
}

}  // namespace velkar::backend
