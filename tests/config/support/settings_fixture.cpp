#include "tests/config/support/settings_fixture.h"

#include "config/credential_migration.h"

namespace orva::testing {

std::unique_ptr<CTAVQELSetting> SettingsTest::OpenStore() {
  auto store = std::make_unique<CTAVQELSetting>();
  MigrateStoredCredentials(*store);
  store->LoadCipherKey();
  return store;
}

}  // namespace orva::testing
