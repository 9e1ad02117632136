/*
 * Prepares text for the console and the window by walking it one decoded UTF-8 unit at a time, so
 * neither a cut nor a replacement splits a well-formed character. Both outputs cut first and treat
 * control characters afterwards. The loops advance by the unit's length, which is at least 1, so
 * they end on ill-formed input too.
 */
#include "util/display_text.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace velkar {

bool is_control_code_point(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, at);
    if (!unit.value) {
      // An ill-formed unit can span several bytes: a text ending in the bytes E2 82 shows both, as
      // \xe2\x82.
      for (std::size_t i = 0; i < unit.length; ++i) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at + i]));
      }
    } else if (!is_control_code_point(*unit.value)) {
      out.append(text.substr(at, unit.length));
    } else if (*unit.value == U'\n') {
      out += "\\n";
    } else if (*unit.value == U'\r') {
      out += "\\r";
    } else if (*unit.value == U'\t') {
      out += "\\t";
    } else if (*unit.value <= 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(*unit.value));
    } else {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned>(*unit.value));
    }
    at += unit.length;
  }
  return out;
}

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size(); ++chars) {
    // Reached only while text remains, so a text of exactly max_chars stays whole. The mark comes
    // on top of max_chars, and an ill-formed unit counts as one character.
    if (chars == max_chars) return std::string(text.substr(0, at)) + std::string(kCutMark);
    at += decode_utf8_at(text, at).length;
  }
  return std::string(text);
}

std::string console_field(std::string_view text, std::size_t max_chars) {
  // Cutting before escaping keeps an escape from being split; the result can therefore be longer
  // than max_chars.
  return escape_controls(cut_to_chars(text, max_chars));
}

std::string window_text(std::string_view text) {
  const std::string cut = cut_to_chars(text, kWindowTextChars);
  std::string out;
  out.reserve(cut.size());
  for (std::size_t at = 0; at < cut.size();) {
    const Utf8Unit unit = decode_utf8_at(cut, at);
    if (unit.value && !is_control_code_point(*unit.value)) {
      out.append(std::string_view(cut).substr(at, unit.length));
    } else {
      out += ' ';
    }
    at += unit.length;
  }
  return out;
}

}  // namespace velkar
