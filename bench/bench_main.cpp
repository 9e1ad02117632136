// main() of the Google Benchmark programs. Debian builds its benchmark library
// without NDEBUG, so the library's console header always says "Library was built
// as DEBUG", although what is timed is this tree's code. The header here leaves
// that line out and says instead how this code was built.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

class ConsoleWithBuild final : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  bool ReportContext(const Context& context) override {
    std::ostream& err = GetErrorStream();
    std::ostringstream header;
    SetErrorStream(&header);
    const bool ok = ConsoleReporter::ReportContext(context);
    SetErrorStream(&err);
    std::istringstream lines(header.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Library was built as DEBUG") == std::string::npos) err << line << '\n';
    }
#if defined(__OPTIMIZE__) && defined(NDEBUG)
    err << "Code under test built optimised (" VELKAR_BENCH_BUILD_TYPE
           "); the benchmark library is the system's, with its own checks on.\n";
#else
    err << "***WARNING*** Code under test built without optimisation (" VELKAR_BENCH_BUILD_TYPE
           "): build with BUILD_TYPE=Release for figures worth comparing.\n";
#endif
    return ok;
  }
};

bool console_format(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0) return std::strcmp(argv[i] + 19, "console") == 0;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool console = console_format(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    ConsoleWithBuild reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
