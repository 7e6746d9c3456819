// Settings files from arbitrary bytes: the reader never fails but with an error, a set it
// accepts holds only strings, and what an export writes reads back as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "settings_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  nlohmann::json device;
  if (settingsFileParse(bytes, device) != tSettingsFileError::kNone) return 0;
  check(device.is_object());
  const std::map<std::string, std::string> common = settingsFileSet(device, "any");
  nlohmann::json again;
  check(settingsFileParse(settingsFileText(common), again) == tSettingsFileError::kNone);
  check(settingsFileSet(again, "any") == common);
  return 0;
}
