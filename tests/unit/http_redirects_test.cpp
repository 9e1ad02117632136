// Redirects as both builds follow them, against a scripted exchange that notes
// every request it is given.
#include "http/redirects.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace velkar {
namespace {

// Answers by "base URL + path"; anything unscripted is a 200 "done".
struct ScriptedServer {
  std::map<std::string, HttpResponse> answers;
  std::vector<std::string> seen;  // "METHOD url token=T body=B" per request

  // The returned closure keeps a pointer to this object, so the server must outlive every call
  // made through it.
  HttpExchange exchange() {
    return [this](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
      // Noted before the lookup, so a request without a scripted answer counts too. A "-" marks an
      // absent token or body, which an empty one would not print.
      seen.push_back(fmt::format("{} {}{} token={} body={}", r.method, r.base_url, r.path, r.token.value_or("-"),
                                 r.body.value_or("-")));
      auto found = answers.find(r.base_url + r.path);
      // This default ends a chain, so a case needs to script its redirects only.
      if (found == answers.end()) return HttpResponse{200, "done", std::nullopt, std::nullopt};
      return found->second;
    };
  }
};

HttpResponse redirect(std::uint32_t status, std::string location) {
  return HttpResponse{status, "", std::nullopt, std::move(location)};
}

// Token and body are both set so that the tests can see which of them a hop drops. The time limit
// keeps its default, which the time limit test relies on.
HttpRequest post(std::string base) {
  return HttpRequest{std::move(base), "POST", "/v1/sessions/start", std::string("tok"), std::string("{}")};
}

struct FollowCase {
  std::string name;
  std::string base;
  std::map<std::string, HttpResponse> answers;
  // Expected requests in order, beginning with the original one; an extra, missing or reordered
  // hop fails the comparison.
  std::vector<std::string> seen;
};

TEST(HttpRedirects, FollowsTheSameWayOnBothBuilds) {
  // The expected lines show what changes from hop to hop. A relative location replaces the last
  // path segment: /base/v1/sessions/start with start2?x=1#frag becomes
  // /base/v1/sessions/start2?x=1, keeping the query and losing the fragment. After 301, 302 or 303
  // the POST goes on as a GET without a body, while 307 keeps method and body. The token stays
  // only while scheme, host and port all match, and once dropped it does not come back: api.test
  // to cdn.test to api.test ends with token=-.
  const std::vector<FollowCase> cases{
      {"307 repeats the request, a relative path resolves against the current one",
       "https://api.test/base",
       {{"https://api.test/base/v1/sessions/start", redirect(307, "start2?x=1#frag")}},
       {"POST https://api.test/base/v1/sessions/start token=tok body={}",
        "POST https://api.test:443/base/v1/sessions/start2?x=1 token=tok body={}"}},
      {"303 continues as a GET without body",
       "https://api.test",
       {{"https://api.test/v1/sessions/start", redirect(303, "/v1/result")}},
       {"POST https://api.test/v1/sessions/start token=tok body={}",
        "GET https://api.test:443/v1/result token=tok body=-"}},
      {"302 after a POST too; the host's name in another case is the same origin",
       "http://api.test:8080",
       {{"http://api.test:8080/v1/sessions/start", redirect(302, "//API.test:8080/moved")}},
       {"POST http://api.test:8080/v1/sessions/start token=tok body={}",
        "GET http://API.test:8080/moved token=tok body=-"}},
      {"another port of the same host is another origin: no token",
       "http://127.0.0.1:9150",
       {{"http://127.0.0.1:9150/v1/sessions/start", redirect(302, "http://127.0.0.1:9151/moved")}},
       {"POST http://127.0.0.1:9150/v1/sessions/start token=tok body={}",
        "GET http://127.0.0.1:9151/moved token=- body=-"}},
      {"another host never gets the token, not even when it sends the request back",
       "https://api.test",
       {{"https://api.test/v1/sessions/start", redirect(302, "https://cdn.test/v1/s")},
        {"https://cdn.test:443/v1/s", redirect(307, "https://api.test/v1/s2")}},
       {"POST https://api.test/v1/sessions/start token=tok body={}", "GET https://cdn.test:443/v1/s token=- body=-",
        "GET https://api.test:443/v1/s2 token=- body=-"}},
      {"http to https is an upgrade and followed, without the token (another scheme and port)",
       "http://api.test",
       {{"http://api.test/v1/sessions/start", redirect(301, "https://api.test/v1/sessions/start")}},
       {"POST http://api.test/v1/sessions/start token=tok body={}",
        "GET https://api.test:443/v1/sessions/start token=- body=-"}},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that seen starts empty.
    ScriptedServer server{c.answers, {}};
    const auto response = exchange_following_redirects(post(c.base), server.exchange());
    ASSERT_TRUE(response) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, 200u) << c.name;
    EXPECT_EQ(server.seen, c.seen) << c.name;
  }
}

struct RefusalCase {
  std::string name;
  std::map<std::string, HttpResponse> answers;
  std::string why;  // after "request to https://api.test/v1/sessions/start failed: "
  // Requests that reached the exchange. A 1 proves that the refused target was never contacted,
  // which the error text alone would not show.
  std::size_t requests;
};

TEST(HttpRedirects, RefusedRedirectsFailNamingTheFirstRequest) {
  // A chain of six redirects: the start URL leads to /1, /1 to /2, and so on until /5 leads to /6.
  // Five are followed, so the sixth request, for /5, is still sent and its redirect is the one
  // refused. That makes six requests, and /6 is never asked for.
  std::map<std::string, HttpResponse> loop;
  for (int hop = 0; hop < 6; ++hop) {
    // The start URL has no port because the request's own base has none; the later keys need :443
    // to be found.
    const std::string from =
        hop == 0 ? "https://api.test/v1/sessions/start" : fmt::format("https://api.test:443/{}", hop);
    loop[from] = redirect(302, fmt::format("/{}", hop + 1));
  }
  const std::vector<RefusalCase> cases{
      {"https to http",
       {{"https://api.test/v1/sessions/start", redirect(302, "http://api.test/v1/sessions/start")}},
       "redirect from https to http refused (http://api.test/v1/sessions/start)",
       1},
      {"more than five", loop, "more than 5 redirects", 6},
      {"a host the URL rules refuse",
       {{"https://api.test/v1/sessions/start", redirect(302, "https://user@evil.test/")}},
       "unusable redirect location 'https://user@evil.test/'",
       1},
      {"another scheme",
       {{"https://api.test/v1/sessions/start", redirect(302, "ftp://api.test/x")}},
       "unusable redirect location 'ftp://api.test/x'",
       1},
      {"307 to another port would resend the body",
       {{"https://api.test/v1/sessions/start", redirect(307, "https://api.test:8443/v1/sessions/start")}},
       "redirect to another origin with the request body refused (https://api.test:8443/v1/sessions/start)",
       1},
      {"308 to another host would resend the body",
       {{"https://api.test/v1/sessions/start", redirect(308, "https://evil.test/v1/redeem")}},
       "redirect to another origin with the request body refused (https://evil.test/v1/redeem)",
       1},
      {"a line break in the location",
       {{"https://api.test/v1/sessions/start", redirect(302, "/x\r\nX-Injected: 1")}},
       "unusable redirect location '/x\r\nX-Injected: 1'",
       1},
  };
  for (const auto& c : cases) {
    ScriptedServer server{c.answers, {}};
    const auto response = exchange_following_redirects(post("https://api.test"), server.exchange());
    ASSERT_FALSE(response) << c.name;
    // The prefix is the same in every case, so even after five followed hops the error names the
    // URL first asked for, not the one that failed.
    EXPECT_EQ(response.error(), "request to https://api.test/v1/sessions/start failed: " + c.why) << c.name;
    EXPECT_EQ(server.seen.size(), c.requests) << c.name;
  }

  // Exactly five are followed.
  loop.erase("https://api.test:443/5");
  // With /5 no longer scripted, the sixth request gets the default 200. The start plus /1 to /5
  // are the six requests counted below.
  ScriptedServer five{loop, {}};
  EXPECT_TRUE(exchange_following_redirects(post("https://api.test"), five.exchange()));
  EXPECT_EQ(five.seen.size(), 6u);
}

// Every hop gets what is left of the one time limit; none is left: a timeout.
TEST(HttpRedirects, OneTimeLimitCoversEveryHop) {
  std::vector<std::chrono::milliseconds> limits;
  // Never gives a final answer, so only the time limit or the redirect limit can end the chain.
  // The size is read after the push, so the targets run /hop1, /hop2 and so on, each a new URL.
  auto slow = [&](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
    limits.push_back(r.time_limit);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return redirect(302, fmt::format("/hop{}", limits.size()));
  };
  HttpRequest request = post("https://api.test");
  // Short enough to run out before the limit of five redirects: three hops sleep at least 15 ms in
  // total, which is more than 12. Hence at most three entries in limits.
  request.time_limit = std::chrono::milliseconds(12);
  const auto response = exchange_following_redirects(request, slow);
  ASSERT_FALSE(response);
  // The message gives the whole limit of the request, not the remainder the last hop was given.
  EXPECT_EQ(response.error(), "request to https://api.test/v1/sessions/start failed: timed out after 12 ms");
  ASSERT_GE(limits.size(), 2u);
  ASSERT_LE(limits.size(), 3u);
  EXPECT_EQ(limits[0], std::chrono::milliseconds(12));
  // Each earlier hop slept at least 5 ms, so hop 1 may get at most 7 ms and hop 2 at most 2 ms.
  // These are upper bounds because a sleep may last longer.
  for (std::size_t i = 1; i < limits.size(); ++i) EXPECT_LE(limits[i].count(), 12 - 5 * static_cast<int>(i));
  EXPECT_EQ(post("https://api.test").time_limit, kExchangeTimeLimit);
}

// Not every 3xx is a redirect to follow: without a Location, or of another
// kind, it is the answer.
TEST(HttpRedirects, Other3xxAnswersAreReturnedAsTheyAre) {
  // The 302 lacks a location; the 304 and the 300 have one, which must be ignored because of their
  // status.
  for (const auto& answer : {HttpResponse{302, "moved", std::nullopt, std::nullopt}, redirect(304, "/elsewhere"),
                             redirect(300, "/choices")}) {
    ScriptedServer server{{{"https://api.test/v1/sessions/start", answer}}, {}};
    const auto response = exchange_following_redirects(post("https://api.test"), server.exchange());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, answer.status);
    // A single request shows that the location was not tried.
    EXPECT_EQ(server.seen.size(), 1u);
  }
}

}  // namespace
}  // namespace velkar
