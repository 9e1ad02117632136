#pragma once
// A service on a fresh store in a temporary directory, with a manual clock and
// a relay hook that records what it was asked to do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "relay/relay_hook.hpp"
#include "service/service.hpp"
#include "store/store_schema.hpp"
#include "test_store.hpp"

namespace velkar::backend::testing {

class RecordingRelay {
 public:
  std::vector<std::string> calls;  // "add KEY IP", "remove KEY"

  RelayHookFactory factory() {
    return [this](const Node&) -> std::unique_ptr<RelayHook> { return std::make_unique<Hook>(*this); };
  }

 private:
  struct Hook final : RelayHook {
    explicit Hook(RecordingRelay& r) : relay(r) {}
    std::expected<void, std::string> add_peer(std::string_view key, std::string_view ip) override {
      relay.calls.push_back("add " + std::string(key) + " " + std::string(ip));
      return {};
    }
    std::expected<void, std::string> remove_peer(std::string_view key) override {
      relay.calls.push_back("remove " + std::string(key));
      return {};
    }
    RecordingRelay& relay;
  };
};

// Opens the store and hands it to a service; none when the store is unavailable.
inline std::unique_ptr<Service> make_service(const TestStore& store, ManualClock& clock, ServiceConfig config,
                                             RelayHookFactory hooks) {
  if (store.location().empty()) return nullptr;
  auto db = open_store(store.location());
  if (!db) {
    ADD_FAILURE() << db.error();
    return nullptr;
  }
  return std::make_unique<Service>(std::move(*db), clock, std::move(config), std::move(hooks));
}

// A second connection to the service's store, as the admin command has.
inline std::expected<Database, std::string> open_side(const TestStore& store) {
  if (store.location().empty()) return std::unexpected(store.why());
  return Database::connect(store.location());
}

}  // namespace velkar::backend::testing
