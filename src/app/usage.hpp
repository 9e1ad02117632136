#pragma once
#include <string>

namespace velkar {

// The nine-line usage text. The program name and the padding differ per system
// so every description starts in the same column.
std::string usage_text(bool windows_names);

}  // namespace velkar
