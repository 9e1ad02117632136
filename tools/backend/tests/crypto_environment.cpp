// libgcrypt is initialised once, before any test hashes or draws random bytes,
// as the service's main() does.
#include <gtest/gtest.h>

#include "service/secrets.hpp"

namespace {

class CryptoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(velkar::backend::init_crypto()); }
};

const auto* const kCrypto = ::testing::AddGlobalTestEnvironment(new CryptoEnvironment);

}  // namespace
