#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "serial/serial.h"

namespace serial {
namespace {

const char* const kTtyClassDir = "/sys/class/tty";
const char* const kDevicesDir = "/sys/devices";
const char* const kExtraPortsVariable = "TRAVONEL_EXTRA_PORTS";
constexpr char kExtraPortsSeparator = ':';

bool pathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string resolvePath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The first line of a sysfs attribute, without trailing white space; empty when unreadable.
std::string readAttribute(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::string();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

std::string stripHexPrefix(const std::string& text) {
  return text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
}

PortInfo describePort(const std::string& name, const std::string& devicePath) {
  PortInfo info{"/dev/" + name, "n/a", "n/a"};
  const std::string driver = baseName(resolvePath(devicePath + "/driver"));
  if (!driver.empty()) info.description = driver;
  // The bus device that carries the ids sits somewhere above the port's own device.
  for (std::string path = devicePath; path.size() > std::string(kDevicesDir).size();
       path = parentPath(path)) {
    if (pathExists(path + "/idVendor") && pathExists(path + "/idProduct")) {
      info.hardware_id = "USB VID:PID=" + readAttribute(path + "/idVendor") + ":" +
                         readAttribute(path + "/idProduct");
      const std::string serialNumber = readAttribute(path + "/serial");
      if (!serialNumber.empty()) info.hardware_id += " SER=" + serialNumber;
      const std::string product = readAttribute(path + "/product");
      if (!product.empty()) info.description = product;
      break;
    }
    if (pathExists(path + "/vendor") && pathExists(path + "/device") &&
        pathExists(path + "/class")) {
      info.hardware_id = "PCI VID:PID=" + stripHexPrefix(readAttribute(path + "/vendor")) + ":" +
                         stripHexPrefix(readAttribute(path + "/device"));
      break;
    }
  }
  return info;
}

void appendExtraPorts(std::vector<PortInfo>& ports) {
  const char* extra = std::getenv(kExtraPortsVariable);
  if (extra == nullptr) return;
  const std::string list(extra);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(kExtraPortsSeparator, start);
    if (end == std::string::npos) end = list.size();
    const std::string path = list.substr(start, end - start);
    start = end + 1;
    if (path.empty() || !pathExists(path)) continue;
    const bool listed = std::any_of(ports.begin(), ports.end(),
                                    [&](const PortInfo& port) { return port.port == path; });
    if (!listed) ports.push_back(PortInfo{path, "Extra port", "n/a"});
  }
}

}  // namespace

std::vector<PortInfo> list_ports() {
  std::vector<PortInfo> ports;
  if (DIR* dir = opendir(kTtyClassDir)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      const std::string classPath = std::string(kTtyClassDir) + "/" + name;
      // Virtual terminals and pseudo-terminals have no device behind them.
      const std::string devicePath = resolvePath(classPath + "/device");
      if (devicePath.empty()) continue;
      // A serial-core line without a UART behind it (the legacy ttyS set) has type 0.
      if (readAttribute(classPath + "/type") == "0") continue;
      ports.push_back(describePort(name, devicePath));
    }
    closedir(dir);
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.port < b.port; });
  appendExtraPorts(ports);
  return ports;
}

}  // namespace serial
