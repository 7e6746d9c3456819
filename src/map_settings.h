// The map view's settings: the tile service's API key. The environment wins over the stored
// configuration, so a key need never be written to disk. Never logged.
#pragma once

#include <wx/string.h>

namespace nMapSettings {

constexpr const char* kApiKeyConfigKey = "travonel/map/apiKey";
constexpr const char* kApiKeyEnvironment = "TRAVONEL_MAP_API_KEY";

// Empty when neither holds one: the map then works from its offline data alone.
wxString apiKey();

}  // namespace nMapSettings
