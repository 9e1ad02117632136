#pragma once
// UTF-8 text <-> filesystem paths, the same on both platforms (on Windows the
// narrow path functions would use the ANSI code page).
#include <filesystem>
#include <string>
#include <string_view>

namespace velkar {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace velkar
