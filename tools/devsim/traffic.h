// Run-mode traffic: the raw bytes of a recorded traffic log, handed out piece by piece in a
// loop, each piece a line (up to and including its LF) or at most a bounded run of bytes.
#pragma once

#include <cstddef>
#include <string>

namespace nDevsim {

class tTrafficPlayer {
 public:
  bool load(const std::string& path, std::string& error);
  bool empty() const { return m_bytes.empty(); }
  // The next piece; after the last one the log starts again.
  std::string nextPiece();

 private:
  std::string m_bytes;
  size_t m_position = 0;
};

}  // namespace nDevsim
