// Test helper for the probe scripts:
//   probe_tool echo ADDRESS TIMEOUT_MS       -> Some(N) or None
//   probe_tool rank REGION ID,PROBE_IP,COUNTRY ...  -> the console rank lines
#include <cstdio>
#include <string>
#include <vector>

#include "latency/ranking.hpp"
#include "net/ipv4.hpp"
#include "platform/icmp.hpp"
#include "util/text.hpp"

namespace {

// An empty result from the ping prints None and still exits 0; exit 2 is kept for an address or
// timeout that does not parse.
int echo(const char* address_text, const char* timeout_text) {
  auto address = velkar::parse_ipv4(address_text);
  auto timeout = velkar::parse_unsigned(timeout_text, 60000);
  if (!address || !timeout) return 2;
  auto rtt = velkar::os::icmp_echo(*address, *timeout);
  std::printf("%s\n", rtt ? ("Some(" + std::to_string(*rtt) + ")").c_str() : "None");
  return 0;
}

int rank(const char* region, int count, char** specs) {
  std::vector<velkar::RelayNodeInfo> nodes;
  for (int i = 0; i < count; ++i) {
    std::string entry = specs[i];
    auto a = entry.find(','), b = entry.rfind(',');
    // With a single comma both searches find the same place, so such a spec is refused like one
    // with none, and nothing is ranked.
    if (a == std::string::npos || a == b) return 2;
    velkar::RelayNodeInfo node;
    node.id = entry.substr(0, a);
    node.name = "Node " + node.id;
    node.region = region;
    node.probe_ip = entry.substr(a + 1, b - a - 1);
    node.country = entry.substr(b + 1);
    nodes.push_back(node);
  }
  auto ranked = velkar::rank_nodes(nodes, region);
  for (std::size_t i = 0; i < ranked.size(); ++i) std::printf("%s\n", velkar::format_rank_line(i + 1, ranked[i]).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "echo" && argc == 4) return echo(argv[2], argv[3]);
  if (command == "rank" && argc >= 3) return rank(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: probe_tool echo ADDRESS TIMEOUT_MS | rank REGION ID,PROBE_IP,COUNTRY...\n");
  return 2;
}
