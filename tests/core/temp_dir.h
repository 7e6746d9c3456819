// Files for one test: a fresh directory of its own, removed with everything in it when the
// test is done, and whole-file reading.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace nTestFiles {

inline std::string readFile(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class tTempDir {
 public:
  tTempDir() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "travonel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~tTempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  tTempDir(tTempDir const&) = delete;
  tTempDir& operator=(tTempDir const&) = delete;

  std::filesystem::path const& path() const { return m_path; }
  std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

  // Writes `bytes` to the file `name` in here; the file's path.
  std::filesystem::path write(std::string const& name, std::string const& bytes) const {
    const std::filesystem::path file = m_path / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace nTestFiles
