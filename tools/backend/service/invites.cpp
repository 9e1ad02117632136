/*
 * Trims the text and raises ASCII letters, leaving digits, dashes and other bytes as typed.
 */
#include "service/invites.hpp"

#include "util/text.hpp"

namespace velkar::backend {

std::string normalize_invite_code(std::string_view text) {
  std::string out(trim(text));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace velkar::backend
