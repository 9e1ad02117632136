/*
 * Gathers the command-line words and launch context, then returns the dispatched mode's result as
 * exit status.
 */
#include "app/command_line.hpp"
#include "app/launch_context.hpp"
#include "app/modes.hpp"
#include "platform/os.hpp"

int main(int argc, char** argv) {
  velkar::os::survive_closed_output();
  auto words = velkar::command_line_words(argc, argv);
  auto ctx = velkar::build_launch_context();
  return velkar::dispatch_mode(ctx, words);
}
