// Prints each command-line word as the program sees it, one per line, between
// brackets; used to check the command-line splitting and the output bytes.
#include <string>

#include "app/command_line.hpp"
#include "platform/os.hpp"

int main(int argc, char** argv) {
  for (const auto& word : velkar::command_line_words(argc, argv)) {
    velkar::os::console_write(velkar::os::Stream::Out, "[" + word + "]\n");
  }
  return 0;
}
