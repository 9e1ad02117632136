// Orders one account can create: one open order per pack, reused until it
// expires unpaid.
#include <gtest/gtest.h>

#include <set>

#include "service/accounts.hpp"
#include "store/order_store.hpp"
#include "service_fixture.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

// Creates orders through the service with a bearer token, while side, a second connection to the
// same store, adds accounts, marks payments and counts rows by status. Time moves only when the
// test advances the clock, and each jump is followed by a sweep before rows are counted.
class ServiceOrders : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    // The members are built before this runs: without a store location service is null and side
    // holds an error, so both checks must come before a test body uses them.
    VELKAR_SKIP_WITHOUT(store);
    ASSERT_TRUE(side) << side.error();
  }

  TestStore store{GetParam()};
  ManualClock clock{1'000'000'000};
  // Declared before service because the relay hooks keep a reference to it and must not outlive
  // it.
  RecordingRelay relay;
  std::unique_ptr<Service> service =
      make_service(store, clock, ServiceConfig{.password_iterations = 1000}, relay.factory());
  std::expected<Database, std::string> side = open_side(store);

  std::string account(const std::string& name) {
    auto user = insert_user(*side, NewUser{name, name, "", 0}, 1);
    EXPECT_TRUE(user);
    return *issue_token(*side, user->id, 1);
  }
  std::string order(const std::string& token, const char* pack) {
    auto reply = service->create_order(Json{{"pack_id", pack}}, token);
    EXPECT_TRUE(reply) << pack;
    return reply ? (*reply)["order_id"].get<std::string>() : "";
  }
  std::int64_t stored(const char* status) {
    auto st = side->prepare("SELECT COUNT(*) FROM orders WHERE status = ?");
    st->bind({std::string(status)});
    (void)st->step();
    return st->integer(0);
  }
};

TEST_P(ServiceOrders, AnAccountHoldsOneOpenOrderPerPack) {
  std::string token = account("buyer");
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    for (const char* pack : {"starter_30h", "gamer_80h", "pro_160h"}) ids.insert(order(token, pack));
  }
  EXPECT_EQ(ids.size(), 3u) << "asking again shows the open order";
  EXPECT_EQ(stored("pending"), 3);
  // The other account's order is a fourth pending row, hence the 4 expired ones below.
  EXPECT_NE(order(account("other"), "starter_30h"), order(token, "starter_30h")) << "orders are per account";

  std::string first = order(token, "starter_30h");
  clock.advance_ms(kOrderOpenMs + 60'000);
  service->sweep();
  EXPECT_EQ(stored("expired"), 4) << "unpaid orders expire";
  std::string next = order(token, "starter_30h");
  EXPECT_NE(next, first) << "an expired order is not shown again";
  EXPECT_TRUE(mark_order_paid(*side, first, clock.now_ms())) << "a late payment can still be marked";
  // The account began at 0, so the 30-hour pack leaves exactly 108000 seconds.
  EXPECT_EQ((*find_user_by_name(*side, "buyer"))->balance_secs, 30 * 3600);
  EXPECT_FALSE(mark_order_paid(*side, first, clock.now_ms())) << "only once";

  // One jump covers the open time and the keeping time together, so next, created after the first
  // sweep, is past both as well.
  clock.advance_ms(kOrderOpenMs + kExpiredOrderKeptMs + 60'000);
  service->sweep();
  EXPECT_EQ(stored("expired"), 0) << "expired orders are dropped after their keeping time";
  EXPECT_EQ(stored("paid"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceOrders, ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         store_kind_name);

}  // namespace
}  // namespace velkar::backend
