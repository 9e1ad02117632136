/*
 * Runs open_backend_session against a scripted HTTP transport and judges it by the requests it
 * sends. Opening goes from bootstrap to choosing a node, then to starting the session and building
 * the WireGuard settings. Once the start has succeeded the session is billed, so somebody must
 * send a stop: the failure path, the owner object when it is destroyed, or whoever took the
 * session over. The tests count stop requests to show who holds that duty at each point.
 */
#include "tunnel/backend_session.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"

namespace velkar {
namespace {

using testing::FakeHttpTransport;

constexpr const char* kBootstrap =
    R"({"user":{"id":"u1","display_name":"Ann","balance_secs":7200},"nodes":[)"
    R"({"id":"n1","name":"Frankfurt","region":"eu","probe_ip":"127.0.0.1","public_key":"K=","endpoint":"127.0.0.1:51820"}]})";
constexpr const char* kRelayKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

// The key is a parameter so that one case can have the backend accept the start yet return a key
// the client cannot use.
std::string start_reply(std::string_view server_key) {
  return std::string(R"({"session_id":"s-42","node_id":"n1","endpoint":"127.0.0.1:51820","server_public_key":")") +
         std::string(server_key) + R"(","tunnel_ip":"10.7.0.2","tunnel_prefix":32,"mtu":1380,"keepalive_secs":25})";
}

// The first node of the list, without probing anything.
std::optional<RelayNodeInfo> first_node(const std::vector<RelayNodeInfo>& nodes, std::string_view) {
  if (nodes.empty()) return std::nullopt;
  return nodes.front();
}

// Stands for a region with nothing to offer, even though the bootstrap reply does list a node.
std::optional<RelayNodeInfo> no_node(const std::vector<RelayNodeInfo>&, std::string_view) { return std::nullopt; }

// A backend where opening succeeds unless a test changes a reply. The transport is declared before
// the client because members are built in that order and the client is constructed from it.
struct Backend {
  // This general reply is what a stop request gets, since the constructor sets replies just for
  // bootstrap and start.
  std::shared_ptr<FakeHttpTransport> fake = FakeHttpTransport::replying(200, R"({"ok":true,"total_billed_secs":0,"balance_secs":7200})");
  ApiClient api{"http://127.0.0.1:9", "tk", fake};

  Backend() {
    fake->set_reply_for("/v1/bootstrap", HttpResponse{200, kBootstrap, std::nullopt});
    fake->set_reply_for("/v1/sessions/start", HttpResponse{200, start_reply(kRelayKey), std::nullopt});
  }

  // The bodies of the stop requests sent so far, in the order the transport recorded them.
  // Comparing whole bodies checks the reason and the byte counts as well as the number of stops.
  std::vector<std::string> stops() const {
    std::vector<std::string> bodies;
    for (const HttpRequest& r : fake->requests()) {
      if (r.path == "/v1/sessions/stop") bodies.push_back(r.body.value_or(""));
    }
    return bodies;
  }
};

// Expected both after a failed opening and after an owner is dropped; the counts are zero in both.
constexpr const char* kFailbackStop = R"({"session_id":"s-42","reason":"failback_or_error","tx_bytes":0,"rx_bytes":0})";

TEST(OpenBackendSession, EachFailingStepNamesItselfAndOnlyABilledSessionIsStopped) {
  struct Case {
    const char* name;
    // Runs after the Backend constructor, so a reply set here takes the place of the working one
    // for that path.
    std::function<void(FakeHttpTransport&)> script;
    NodeChooser chooser;
    SessionOpenStep step;
    // True only where the start itself succeeded. A start refused with 402 leaves nothing to stop,
    // but an unusable key is noticed after the backend has opened the session.
    bool billed;
  } cases[] = {
      {"bootstrap refused",
       [](FakeHttpTransport& f) { f.set_reply_for("/v1/bootstrap", HttpResponse{401, "{}", std::nullopt}); },
       first_node, SessionOpenStep::Bootstrap, false},
      {"backend unreachable", [](FakeHttpTransport& f) { f.set_reply_for("/v1/bootstrap", std::unexpected("down")); },
       first_node, SessionOpenStep::Bootstrap, false},
      {"no node for the region", [](FakeHttpTransport&) {}, no_node, SessionOpenStep::NoNode, false},
      {"start refused",
       [](FakeHttpTransport& f) { f.set_reply_for("/v1/sessions/start", HttpResponse{402, "{}", std::nullopt}); },
       first_node, SessionOpenStep::StartSession, false},
      {"unusable relay key in the reply",
       [](FakeHttpTransport& f) {
         f.set_reply_for("/v1/sessions/start", HttpResponse{200, start_reply("not-a-key"), std::nullopt});
       },
       first_node, SessionOpenStep::WireGuardSettings, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend for each case, so stops recorded by one cannot be counted in the next.
    Backend backend;
    c.script(*backend.fake);
    auto opened = open_backend_session(backend.api, {"rob-run", "eu", c.chooser});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().step, c.step);
    EXPECT_FALSE(opened.error().text.empty());
    // A session the backend started is billed: it must not outlive the failure.
    EXPECT_EQ(backend.stops(), c.billed ? std::vector<std::string>{kFailbackStop} : std::vector<std::string>{});
  }
}

TEST(OpenBackendSession, TheNoNodeFailureCarriesTheRegion) {
  Backend backend;
  auto opened = open_backend_session(backend.api, {"rob-run", "asia", no_node});
  ASSERT_FALSE(opened);
  // For this step the text is the bare region, not a sentence, so a caller can put it into its own
  // message.
  EXPECT_EQ(opened.error().text, "asia");
}

TEST(OpenBackendSession, AnOpenedSessionIsStoppedWhenDroppedUnlessHandedOver) {
  Backend backend;
  {
    auto opened = open_backend_session(backend.api, {"rob-run", "eu", first_node});
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->node.id, "n1");
    EXPECT_EQ(opened->started.session_id, "s-42");
    EXPECT_EQ(opened->owner.session().session_id, "s-42");
    EXPECT_EQ(opened->owner.session().node_label, "Frankfurt");
    EXPECT_EQ(format_endpoint(opened->wg.endpoint), "127.0.0.1:51820");
    // Still inside the scope that keeps the owner alive, so a stop here would have ended a session
    // in use.
    EXPECT_TRUE(backend.stops().empty());
  }
  // Leaving the scope destroyed the owner, which sent exactly one stop.
  EXPECT_EQ(backend.stops(), std::vector<std::string>{kFailbackStop});

  Backend taken;
  std::optional<BackendSession> session;
  {
    auto opened = open_backend_session(taken.api, {"rob-run", "eu", first_node});
    ASSERT_TRUE(opened);
    // Takes the session out of the owner, so the owner's destruction at the end of this scope
    // sends nothing.
    session = opened->owner.hand_over();
  }
  EXPECT_TRUE(taken.stops().empty()) << "the taker ends a handed-over session";
  ASSERT_TRUE(session && session->api);
  EXPECT_EQ(session->session_id, "s-42");
}

TEST(OpenBackendSession, MovingTheOwnerMovesTheDuty) {
  Backend backend;
  // Lives outside the scope below, and being optional it can be destroyed at a chosen moment with
  // reset().
  std::optional<BilledSessionOwner> moved;
  {
    auto opened = open_backend_session(backend.api, {"rob-run", "eu", first_node});
    ASSERT_TRUE(opened);
    moved.emplace(std::move(opened->owner));
  }
  EXPECT_TRUE(backend.stops().empty()) << "the moved-from owner holds nothing";
  moved.reset();
  // One stop in total: the moved-from owner sent none, and the new one sent its own when reset.
  EXPECT_EQ(backend.stops().size(), 1u);
}

}  // namespace
}  // namespace velkar
