/*
 * Fetches the bootstrap reply once, prints the account line, then ranks the kept nodes for the
 * chosen region and prints them numbered from 1, with the memory use last. A missing configuration
 * or a failed request returns through fail_with before any of these lines.
 */
#include <fmt/format.h>

#include <algorithm>

#include "api_client/api_client.hpp"
#include "app/api_mode_lines.hpp"
#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/modes.hpp"
#include "latency/ranking.hpp"

namespace velkar {

int run_api_check_mode(const LaunchContext& ctx, const Words& words) {
  const std::string region = find_option_value(words, "--region").value_or(ctx.settings.preferred_region);
  if (!is_backend_configured(ctx.settings))
    return fail_with("ERROR: Set TKZ_API_URL + TKZ_AUTH_TOKEN or place velkar.json next to velkar-client.exe");
  ApiClient api(ctx.settings.api_base_url, ctx.settings.auth_token);
  auto boot = api.bootstrap();
  if (!boot) return fail_with(failure_line("API_CHECK_FAILED", boot.error()));
  // Counts the listed nodes, not just the kept ones: with 300 listed and 256 kept this prints 300,
  // and the next line reports the cap.
  print_line(api_check_ok_line(boot->user, std::max(boot->nodes_in_reply, boot->nodes.size())));
  if (auto capped = nodes_capped_line(*boot)) print_line(*capped);
  auto ranked = rank_nodes(boot->nodes, region);
  for (std::size_t i = 0; i < ranked.size(); ++i) print_line(format_rank_line(i + 1, ranked[i]));
  print_line(fmt::format("Working Set  : {:.2f} MB", os::working_set_mib()));
  return 0;
}

}  // namespace velkar
