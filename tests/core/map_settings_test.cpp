// The map's API key setting: the environment wins over the stored configuration.
#include <stdlib.h>

#include <memory>

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "core/temp_dir.h"
#include "core/wx_environment.h"
#include "map_settings.h"

namespace {

::testing::Environment* const s_wxEnv = ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

TEST(MapSettings, ApiKeyFromTheEnvironmentOrTheConfiguration) {
  nTestFiles::tTempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  unsetenv(nMapSettings::kApiKeyEnvironment);
  EXPECT_EQ(nMapSettings::apiKey(), "");  // no key: the map works offline

  {
    wxFileConfig config("Kestrova", wxEmptyString, wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    config.Write(nMapSettings::kApiKeyConfigKey, "stored-key");
  }
  EXPECT_EQ(nMapSettings::apiKey(), "stored-key");

  setenv(nMapSettings::kApiKeyEnvironment, "environment-key", 1);
  EXPECT_EQ(nMapSettings::apiKey(), "environment-key");
  setenv(nMapSettings::kApiKeyEnvironment, "", 1);  // an empty variable names no key
  EXPECT_EQ(nMapSettings::apiKey(), "stored-key");
  unsetenv(nMapSettings::kApiKeyEnvironment);
}

}  // namespace
