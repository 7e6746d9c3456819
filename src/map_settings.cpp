#include "map_settings.h"

#include <memory>

#include <wx/fileconf.h>
#include <wx/utils.h>

namespace nMapSettings {

namespace {
const char* const kAppConfigName = "Kestrova";  // the application's stored configuration
}  // namespace

wxString apiKey() {
  wxString key;
  if (wxGetEnv(kApiKeyEnvironment, &key) && !key.empty()) return key;
  const auto config = std::make_unique<wxFileConfig>(kAppConfigName, wxEmptyString, wxEmptyString, wxEmptyString,
                                                     wxCONFIG_USE_LOCAL_FILE);
  config->Read(kApiKeyConfigKey, &key);
  return key;
}

}  // namespace nMapSettings
