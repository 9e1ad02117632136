#pragma once
// UTF-8 <-> UTF-16 for the Windows calls.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace velkar::win {

std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);
// Absent when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view wide);

}  // namespace velkar::win
