#pragma once
#include <expected>
#include <string>

namespace velkar::backend {

// The whole file, or "cannot read PATH".
std::expected<std::string, std::string> read_text_file(const std::string& path);

}  // namespace velkar::backend
