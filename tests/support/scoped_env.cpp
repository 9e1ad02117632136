/*
 * Writes a test's file in one call, creating missing parent directories and replacing earlier
 * content.
 */
#include "support/scoped_env.hpp"

#include <fstream>

namespace velkar::test {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps line ends as given on Windows too.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace velkar::test
