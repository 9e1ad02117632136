// The relay agent's decisions (what to add and remove on the interface), its
// wire texts, its record and secret files, and one round against fakes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "relay/agent_backend_client.hpp"
#include "relay/agent_loop.hpp"
#include "relay/agent_record.hpp"
#include "relay/agent_secret.hpp"
#include "relay/peer_set.hpp"
#include "relay/uapi_peers.hpp"
#include "relay/uapi_relay_hook.hpp"
#include "service_fixture.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

// Keys in the 64-digit hex form the interface uses; each letter from a to d is a valid hex digit.
// The backend's replies carry keys in base64 instead. kHand plays a peer that somebody added by
// hand.
const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c'), kHand(64, 'd');
const std::string kIp2 = "10.66.0.2/32", kIp3 = "10.66.0.3/32";

TEST(PlanPeers, DesiredCurrentAndOwnBecomeChanges) {
  // The first three members are the inputs of plan_peers and the last four its expected output.
  // Ownership decides what may be changed: a key on the interface that is not in owned is neither
  // set nor removed.
  struct Case {
    const char* what;
    DesiredPeers desired;
    // Unlike desired, which has one address for each key, a peer on the interface can have several
    // or none, so a match means exactly the one wanted address.
    CurrentPeers current;
    OwnedPeers owned;
    std::vector<PeerChange> set;
    std::vector<std::string> remove;
    // Owned keys that are neither wanted nor on the interface any more; they leave the record
    // without a remove request.
    std::vector<std::string> forget;
    // Wanted keys that are on the interface but not owned; they are reported and left as they are.
    std::vector<std::string> foreign;
  };
  const Case cases[] = {
      {"a new session's key is added", {{kA, kIp2}}, {}, {}, {{kA, kIp2}}, {}, {}, {}},
      {"a peer already as wanted is left alone", {{kA, kIp2}}, {{kA, {kIp2}}}, {kA}, {}, {}, {}, {}},
      {"own peer with another address is set again", {{kA, kIp3}}, {{kA, {kIp2}}}, {kA}, {{kA, kIp3}}, {}, {}, {}},
      {"own peer with an extra address is set again", {{kA, kIp2}}, {{kA, {kIp2, kIp3}}}, {kA}, {{kA, kIp2}}, {},
       {}, {}},
      {"own peer removed by hand comes back while wanted", {{kA, kIp2}}, {}, {kA}, {{kA, kIp2}}, {}, {}, {}},
      {"own peer of an ended session is removed", {}, {{kA, {kIp2}}}, {kA}, {}, {kA}, {}, {}},
      {"own peer already gone is only forgotten", {}, {}, {kA}, {}, {}, {kA}, {}},
      {"a hand-added peer survives an empty peer set", {}, {{kHand, {"10.66.0.200/32"}}}, {}, {}, {}, {}, {}},
      {"a wanted key someone else configured is not touched", {{kHand, kIp2}}, {{kHand, {"10.66.0.200/32"}}}, {},
       {}, {}, {}, {kHand}},
      {"mixed: add one, keep one, remove one, spare the hand-added one",
       {{kA, kIp2}, {kC, kIp3}},
       {{kA, {kIp2}}, {kB, {"10.66.0.4/32"}}, {kHand, {"10.66.0.200/32"}}},
       {kA, kB},
       {{kC, kIp3}},
       {kB},
       {},
       {}},
  };
  for (const Case& c : cases) {
    // In the mixed case kA matches and needs nothing, kC is new and is set, kB is owned but no
    // longer wanted and is removed, and kHand is neither wanted nor owned and appears in no list.
    PeerPlan plan = plan_peers(c.desired, c.current, c.owned);
    EXPECT_EQ(plan.set, c.set) << c.what;
    EXPECT_EQ(plan.remove, c.remove) << c.what;
    EXPECT_EQ(plan.forget, c.forget) << c.what;
    EXPECT_EQ(plan.foreign, c.foreign) << c.what;
  }
}

TEST(UapiPeers, ReadsPeersOfAGetReplyAndSkipsTheInterfaceKeys) {
  // A public_key line starts a peer, and the allowed_ip lines after it belong to that peer until
  // the next public_key. The lines before the first one describe the interface itself. The second
  // peer has no address and must still appear, with an empty list.
  const std::string reply = "private_key=" + std::string(64, '1') + "\nlisten_port=51820\npublic_key=" + kA +
                            "\npreshared_key=" + std::string(64, '0') +
                            "\nprotocol_version=1\nallowed_ip=10.66.0.2/32\nallowed_ip=10.66.0.9/32\n"
                            "last_handshake_time_sec=0\npublic_key=" +
                            kB + "\nprotocol_version=1\nerrno=0\n\n";
  auto peers = parse_uapi_peers(reply);
  ASSERT_TRUE(peers) << peers.error();
  EXPECT_EQ(*peers, (CurrentPeers{{kA, {"10.66.0.2/32", "10.66.0.9/32"}}, {kB, {}}}));
  EXPECT_EQ(*parse_uapi_peers("listen_port=1\nerrno=0\n\n"), CurrentPeers{});
  // An address before any public_key has no peer to belong to, so the reply is refused and not
  // read in part.
  EXPECT_FALSE(parse_uapi_peers("allowed_ip=10.66.0.2/32\nerrno=0\n\n"));
  EXPECT_FALSE(parse_uapi_peers("public_key=xyz\nerrno=0\n\n"));
  EXPECT_FALSE(parse_uapi_peers("garbage\n\n"));
}

TEST(UapiPeers, RequestTextsOfTheHookAndTheAgentAgree) {
  const std::string b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string hex(64, '0');
  // The hook passes a base64 key and a bare address, the agent a hex key and an address with /32.
  // Both must produce the same text, or the agent would see the hook's peers as different from
  // what it wants.
  EXPECT_EQ(*uapi_add_peer_request(b64, "10.66.0.2"), uapi_set_peer_request(hex, "10.66.0.2/32"));
  // With replace_allowed_ips the request replaces a peer's addresses; without it, the new address
  // would be added to the old ones.
  EXPECT_EQ(uapi_set_peer_request(hex, "10.66.0.2/32"),
            "set=1\npublic_key=" + hex + "\nreplace_allowed_ips=true\nallowed_ip=10.66.0.2/32\n\n");
  EXPECT_EQ(*uapi_remove_peer_request(b64), "set=1\npublic_key=" + hex + "\nremove=true\n\n");
  EXPECT_FALSE(uapi_add_peer_request("AAAA", "10.66.0.2"));
}

TEST(PeerSetReply, AcceptsOnlyTheNodesOwnWellFormedSet) {
  const std::string b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  auto peer = [&](const std::string& key, const std::string& ip) {
    return "{\"public_key\":\"" + key + "\",\"allowed_ip\":\"" + ip + "\"}";
  };
  auto ok = parse_peer_set_reply("{\"node_id\":\"n1\",\"peers\":[" + peer(b64, "10.66.0.2/32") + "]}", "n1");
  ASSERT_TRUE(ok) << ok.error();
  // The reply's base64 key is turned into hex, so the result can be compared directly with what
  // the interface lists.
  EXPECT_EQ(*ok, (DesiredPeers{{std::string(64, '0'), "10.66.0.2/32"}}));
  // One bad entry refuses the complete reply, since applying the rest would remove the peer whose
  // entry was dropped. A key listed twice or a repeated member leaves it open which value is
  // meant.
  const std::pair<std::string, const char*> refused[] = {
      {"{\"node_id\":\"n2\",\"peers\":[]}", "another node's set"},
      {"{\"node_id\":\"n1\"}", "no list"},
      {"{\"node_id\":\"n1\",\"peers\":[" + peer("AAAA", "10.66.0.2/32") + "]}", "short key"},
      {"{\"node_id\":\"n1\",\"peers\":[" + peer(b64, "10.66.0.0/24") + "]}", "a block, not one address"},
      {"{\"node_id\":\"n1\",\"peers\":[" + peer(b64, "10.66.0.2") + "]}", "no prefix"},
      {"{\"node_id\":\"n1\",\"peers\":[" + peer(b64, "10.66.0.2/32") + "," + peer(b64, "10.66.0.3/32") + "]}",
       "a key twice"},
      {"{\"node_id\":\"n1\",\"peers\":[],\"peers\":[]}", "a repeated member"},
  };
  for (const auto& [body, what] : refused) EXPECT_FALSE(parse_peer_set_reply(body, "n1")) << what;
}

TEST(AddedPeersRecord, KeepsWhatWasClaimedAcrossLoads) {
  TempDir dir;
  std::string path = dir.file("peers.json");
  auto record = AddedPeersRecord::load(path);
  // No file exists yet, and that loads as an empty record, as on an agent's first start.
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(record->peers().empty());
  ASSERT_TRUE(record->claim({kA, kB}));
  ASSERT_TRUE(record->release({kA}));
  // A second load from the same path shows that both the claim and the release reached the disk.
  auto again = AddedPeersRecord::load(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->peers(), OwnedPeers{kB});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A damaged record is an error, not an empty record: having forgotten its own peers, the agent
  // would take them for hand-added ones and leave them on the interface.
  for (const char* text : {"not json", "{\"added\":[\"abc\"]}", "{\"added\":5}", "{}"}) {
    std::ofstream(path) << text;
    EXPECT_FALSE(AddedPeersRecord::load(path)) << text;
  }
  // Loading works because a missing file is an empty record; it is the first claim that fails, as
  // there is no folder to write into.
  auto unwritable = AddedPeersRecord::load(dir.file("missing-folder/peers.json"));
  ASSERT_TRUE(unwritable);
  EXPECT_FALSE(unwritable->claim({kA}));
  EXPECT_TRUE(unwritable->peers().empty()) << "a claim that was not saved is not held";
}

TEST(AgentSecret, ReadOnlyFromAFileNobodyElseCanRead) {
  TempDir dir;
  const std::string secret = new_agent_secret();
  ASSERT_TRUE(is_agent_secret(secret));
  struct Case {
    std::string text;
    mode_t mode;
    bool accepted;
  };
  // One trailing newline is accepted, as an editor leaves it. Any read permission for group (0640)
  // or others (0604) refuses a file whose content is right, and the remaining cases have the right
  // mode but the wrong content.
  const Case cases[] = {
      {secret + "\n", 0600, true},         {secret, 0400, true},
      {secret + "\n", 0640, false},        {secret + "\n", 0604, false},
      {"vkr_123\n", 0600, false},          {secret + "x\n", 0600, false},
      {"", 0600, false},                   {std::string(300, 'a'), 0600, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir.file("secret" + std::to_string(n++));
    std::ofstream(path) << c.text;
    // The mode is set after writing, because the stream creates the file with the process's
    // default mode and 0400 would stop a later open for writing.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto read = read_agent_secret(path);
    // Only the first ten characters are printed, so a failing test does not put a full secret in
    // its output.
    EXPECT_EQ(read.has_value(), c.accepted) << c.text.substr(0, 10) << " mode " << std::oct << c.mode;
    if (read) {
      EXPECT_EQ(*read, secret);
    } else {
      EXPECT_EQ(read.error().find(secret), std::string::npos) << "the secret is not in the error";
    }
  }
  std::string link = dir.file("link");
  // The target is the first case's file, which was accepted, so the refusal is due to the link
  // alone.
  ASSERT_EQ(::symlink(dir.file("secret0").c_str(), link.c_str()), 0);
  EXPECT_FALSE(read_agent_secret(link)) << "a link could point anywhere";
  EXPECT_FALSE(read_agent_secret(dir.file("absent")));
}

// An interface in memory that can be told to fail.
struct FakeRelay final : RelayInterface {
  CurrentPeers peers_now;
  bool down = false;
  // Fails set_peer alone: reading the interface still works, so the trouble shows only when a
  // change is applied.
  bool refuse_set = false;
  std::expected<CurrentPeers, std::string> peers() override {
    if (down) return std::unexpected("connect failed");
    return peers_now;
  }
  std::expected<void, std::string> set_peer(const std::string& key, const std::string& ip) override {
    if (down || refuse_set) return std::unexpected("errno=1");
    // Replaces the address list, as a set request with replace_allowed_ips does.
    peers_now[key] = {ip};
    return {};
  }
  std::expected<void, std::string> remove_peer(const std::string& key) override {
    if (down) return std::unexpected("connect failed");
    peers_now.erase(key);
    return {};
  }
};

struct FakeBackend final : PeerSetSource {
  std::optional<DesiredPeers> answer;  // none: unreachable
  std::vector<bool> reports;
  std::expected<DesiredPeers, std::string> check_in(bool relay_ok) override {
    // Recorded before the answer is looked at, so rounds in which the backend is unreachable leave
    // a report too.
    reports.push_back(relay_ok);
    if (!answer) return std::unexpected("backend unreachable: connection refused");
    return *answer;
  }
};

class AgentRound : public ::testing::Test {
 protected:
  TempDir dir;
  FakeRelay relay;
  FakeBackend backend;
  // Declared before the agent, which is built from the loaded record; members are initialised in
  // the order they are declared.
  std::expected<AddedPeersRecord, std::string> record = AddedPeersRecord::load(dir.file("peers.json"));
  RelayAgent agent{backend, relay, *record};
};

TEST_F(AgentRound, FollowsTheBackendAndSparesHandAddedPeers) {
  relay.peers_now[kHand] = {"10.66.0.200/32"};
  backend.answer = DesiredPeers{{kA, kIp2}, {kB, kIp3}};
  EXPECT_TRUE(agent.run_round().backend_answered);
  EXPECT_EQ(relay.peers_now, (CurrentPeers{{kA, {kIp2}}, {kB, {kIp3}}, {kHand, {"10.66.0.200/32"}}}));
  // The hand-added key stays out of the record, which is what protects it in the rounds that
  // follow.
  EXPECT_EQ(record->peers(), (OwnedPeers{kA, kB}));

  backend.answer = DesiredPeers{{kB, kIp3}};
  agent.run_round();
  EXPECT_EQ(relay.peers_now, (CurrentPeers{{kB, {kIp3}}, {kHand, {"10.66.0.200/32"}}}));
  EXPECT_EQ(*AddedPeersRecord::load(dir.file("peers.json"))->peers().begin(), kB) << "the record is on disk";

  // An empty set is a real answer and removes all of the agent's own peers, in contrast to no
  // answer at all, which the next test covers.
  backend.answer = DesiredPeers{};
  agent.run_round();
  EXPECT_EQ(relay.peers_now, (CurrentPeers{{kHand, {"10.66.0.200/32"}}}));
  EXPECT_TRUE(record->peers().empty());
}

TEST_F(AgentRound, KeepsThePeersWhileTheBackendIsAway) {
  backend.answer = DesiredPeers{{kA, kIp2}};
  agent.run_round();
  // With no answer the agent cannot know which sessions ended, so it keeps the interface and the
  // record as they are.
  backend.answer.reset();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(agent.run_round().backend_answered);
  EXPECT_EQ(relay.peers_now, (CurrentPeers{{kA, {kIp2}}}));
  EXPECT_EQ(record->peers(), OwnedPeers{kA});
  backend.answer = DesiredPeers{};
  EXPECT_TRUE(agent.run_round().backend_answered);
  EXPECT_TRUE(relay.peers_now.empty()) << "the set that arrives after the outage is applied";
}

// The interface is read before the check-in, so a failing read is reported in the same round. A
// refused set comes after the check-in and can only be reported in the next one.
TEST_F(AgentRound, ReportsAFailingInterfaceAtTheNextCheckIn) {
  backend.answer = DesiredPeers{{kA, kIp2}};
  relay.down = true;
  EXPECT_FALSE(agent.run_round().relay_ok);
  relay.down = false;
  relay.refuse_set = true;
  EXPECT_FALSE(agent.run_round().relay_ok);
  relay.refuse_set = false;
  EXPECT_TRUE(agent.run_round().relay_ok);
  agent.run_round();
  // Round one reports false because the read fails. Round two reads well and reports true, then
  // its set is refused. Round three carries that failure as false while its own set succeeds, so
  // round four reports true.
  EXPECT_EQ(backend.reports, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(relay.peers_now, (CurrentPeers{{kA, {kIp2}}}));
}

TEST(AgentBackoff, DoublesUpToTheLongestWaitAndStartsOverAfterSuccess) {
  using std::chrono::milliseconds;
  Backoff backoff(milliseconds(1000), milliseconds(10000));
  std::vector<long> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(static_cast<long>(backoff.next().count()));
  // The fifth wait would be 16000 and is cut to the longest, 10000, where it stays until reset.
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 10000, 10000}));
  backoff.reset();
  EXPECT_EQ(backoff.next().count(), 1000);
}

}  // namespace
}  // namespace velkar::backend
