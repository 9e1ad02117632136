// velkar-backend: the stand-in backend service ("serve") and its store
// maintenance ("admin").
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/backend_commands.hpp"
#include "relay/agent_command.hpp"
#include "service/secrets.hpp"

int main(int argc, char** argv) {
  // The store holds password hashes and token digests: the database and the
  // journal files SQLite creates beside it are for the service's user alone.
  umask(077);
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!velkar::backend::init_crypto()) {
    std::fprintf(stderr, "libgcrypt initialisation failed\n");
    return 1;
  }
  std::vector<std::string> rest(words.empty() ? words.end() : words.begin() + 1, words.end());
  if (!words.empty() && words[0] == "agent") return velkar::backend::agent_command(rest);
  if (words.empty() || (words[0] != "serve" && words[0] != "admin")) {
    std::fprintf(stderr,
                 "usage: velkar-backend serve --db FILE|postgresql://... [--listen ADDR] [--port N] [--nodes FILE] "
                 "[--cert FILE --key FILE] ...\n"
                 "       velkar-backend admin --db FILE|postgresql://... COMMAND ...   (see man velkar-backend)\n"
                 "       velkar-backend admin migrate --from FILE.db --to postgresql://...\n"
                 "       velkar-backend agent --backend URL --node ID --secret-file FILE --uapi-socket PATH ...\n");
    return 2;
  }
  return words[0] == "serve" ? velkar::backend::serve_command(rest) : velkar::backend::admin_command(rest);
}
