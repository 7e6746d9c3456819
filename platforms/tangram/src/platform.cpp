#include "tangram/platform.h"

namespace Tangram {

namespace Hardware {
std::atomic<bool> supportsMapBuffer{false};
}  // namespace Hardware

FontSourceHandle Platform::systemFont(const std::string&, const std::string&, const std::string&) const {
  return {};  // no system font lookup: the scene's fonts and the fallbacks serve
}

}  // namespace Tangram
