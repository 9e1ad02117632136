// Sign-in through the service: accounts hashed at another cost are brought to
// the configured one, so every account costs the same to check.
#include <gtest/gtest.h>

#include "service/accounts.hpp"
#include "service/secrets.hpp"
#include "service_fixture.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

class ServiceAuth : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    VELKAR_SKIP_WITHOUT(store);
    ASSERT_TRUE(side) << side.error();
  }

  TestStore store{GetParam()};
  ManualClock clock{1'000'000'000};
  RecordingRelay relay;
  std::unique_ptr<Service> service =
      make_service(store, clock, ServiceConfig{.password_iterations = 1500}, relay.factory());
  std::expected<Database, std::string> side = open_side(store);  // as the admin command

  void add_user(const std::string& name, unsigned iterations) {
    ASSERT_TRUE(insert_user(*side, NewUser{name, name, hash_password("secret1", iterations), 0}, 1));
  }
  unsigned stored_cost(const std::string& name) {
    auto user = find_user_by_name(*side, name);
    return password_hash_iterations(password_hash_of(*side, (*user)->id)->value_or(""));
  }
  ApiResult login(const std::string& name, const std::string& password) {
    return service->login(Json{{"username", name}, {"password", password}}, "192.0.2.1");
  }
};

TEST_P(ServiceAuth, SignInBringsEveryHashToTheConfiguredCost) {
  add_user("cheaper", 1000);
  add_user("dearer", 3000);
  add_user("same", 1500);
  for (const char* name : {"cheaper", "dearer", "same"}) {
    unsigned before = stored_cost(name);
    EXPECT_FALSE(login(name, "wrong12")) << name;
    EXPECT_EQ(stored_cost(name), before) << name << ": a refused sign-in changes nothing";
    EXPECT_TRUE(login(name, "secret1")) << name;
    EXPECT_EQ(stored_cost(name), 1500u) << name;
    EXPECT_TRUE(login(name, "secret1")) << name << " signs in with the new hash";
  }
  EXPECT_EQ(login("nobody", "secret1").error().code, "invalid_credentials");
}

TEST_P(ServiceAuth, EveryCheckCostsTheDearestStoredHash) {
  add_user("cheaper", 1000);
  add_user("dearer", 3000);  // e.g. from an earlier run at a higher cost
  add_user("same", 1500);
  auto spent_on = [&](const std::string& name, const std::string& password) {
    std::uint64_t before = service->sign_in_iterations_spent();
    (void)login(name, password);
    return service->sign_in_iterations_spent() - before;
  };
  // Wrong passwords and unknown names alike cost what the dearest hash costs.
  for (const char* name : {"cheaper", "dearer", "same", "nobody"}) EXPECT_EQ(spent_on(name, "wrong12"), 3000u) << name;
  EXPECT_EQ(spent_on("dearer", "secret1"), 3000u);  // and re-hashed at 1500
  // With the dear hash gone, every check costs the configured 1500 again.
  for (const char* name : {"cheaper", "dearer", "same", "nobody"}) EXPECT_EQ(spent_on(name, "wrong12"), 1500u) << name;
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceAuth, ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         store_kind_name);

}  // namespace
}  // namespace velkar::backend
