#pragma once
// Where a caret may stand in a line of text: between user-perceived characters.
// A base character keeps the marks that sit on it (Thai and Lao vowels above and
// below, tone marks, SARA AM, combining accents, variation selectors, skin-tone
// modifiers) and a zero-width joiner keeps the character after it, so a caret,
// a Backspace or a password bullet never splits a syllable.
#include <cstddef>
#include <string_view>
#include <vector>

namespace velkar::text {

// Whether the code point attaches to the character before it.
bool extends_cluster(char32_t c);

// Byte offsets of every caret stop, 0 and text.size() included (one entry for an
// empty text). Ill-formed bytes stand alone.
std::vector<std::size_t> cluster_stops(std::string_view utf8);

// The number of user-perceived characters.
std::size_t cluster_count(std::string_view utf8);

}  // namespace velkar::text
