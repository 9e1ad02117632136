/*
 * Loads a file byte for byte through a string stream; one that cannot be opened yields an error
 * naming the path.
 */
#include "common/text_file.hpp"

#include <fstream>
#include <sstream>

namespace velkar::backend {

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + path);
  return text.str();
}

}  // namespace velkar::backend
