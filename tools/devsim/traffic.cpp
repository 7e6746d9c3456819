/*
 * Loads a traffic log whole into memory and replays it in pieces that wrap around to the start.
 */
#include "traffic.h"

#include <algorithm>
#include <fstream>

namespace nDevsim {
namespace {

constexpr size_t kMaxPiece = 256;  // binary units have no LF; keep their pieces short
constexpr size_t kMaxLogBytes = size_t{256} << 20;  // a log beyond this is no traffic sample

}  // namespace

bool tTrafficPlayer::load(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open traffic log " + path;
    return false;
  }
  m_bytes.clear();
  char chunk[65536];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    m_bytes.append(chunk, static_cast<size_t>(file.gcount()));
    if (m_bytes.size() > kMaxLogBytes) {
      error = "traffic log " + path + " is too large";
      return false;
    }
  }
  // Refusing an empty log means nextPiece never returns an empty piece after a successful load.
  if (m_bytes.empty()) {
    error = "traffic log " + path + " is empty";
    return false;
  }
  m_position = 0;
  return true;
}

std::string tTrafficPlayer::nextPiece() {
  if (m_bytes.empty()) return std::string();
  if (m_position >= m_bytes.size()) m_position = 0;
  const size_t limit = std::min(m_bytes.size(), m_position + kMaxPiece);
  const size_t lineFeed = m_bytes.find('\n', m_position);
  // A piece ends just after an LF found within 256 bytes, else at 256: with an LF at offset 10 it
  // is 11 bytes, with the next LF at 300 it is 256.
  const size_t end = lineFeed != std::string::npos && lineFeed < limit ? lineFeed + 1 : limit;
  std::string piece = m_bytes.substr(m_position, end - m_position);
  m_position = end;
  return piece;
}

}  // namespace nDevsim
