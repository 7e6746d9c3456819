/*
 * Writes each received or sent run of bytes, and each event, as one JSON line stamped with seconds
 * since construction, flushing after every line so the file is complete if the process stops.
 */
#include "transcript.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace nDevsim {
namespace {

using tJson = nlohmann::ordered_json;

bool isPlainText(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    // Bytes from 0x80 fail whether char is signed (negative) or not (not below 0x7F), so any
    // non-ASCII byte makes the run binary; an empty run counts as text and gets an empty "text".
    return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t';
  });
}

}  // namespace

std::string transcriptHex(const uint8_t* bytes, size_t size) {
  static const char s_acDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += s_acDigits[bytes[i] >> 4];
    hex += s_acDigits[bytes[i] & 0x0F];
  }
  return hex;
}

bool tTranscript::open(const std::string& path, std::string& error) {
  m_file.open(path, std::ios::out | std::ios::trunc);
  if (!m_file) {
    error = "cannot write transcript " + path;
    return false;
  }
  return true;
}

double tTranscript::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void tTranscript::bytes(const char* dir, const std::string& bytes, uint32_t lineBaud,
                        uint32_t deviceBaud, bool garbled, size_t lost) {
  if (!m_file.is_open()) return;
  tJson line;
  line["t"] = seconds();
  line["dir"] = dir;
  line["baud"] = lineBaud;
  line["device_baud"] = deviceBaud;
  line["garbled"] = garbled;
  line["hex"] = transcriptHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (isPlainText(bytes)) line["text"] = bytes;
  if (lost > 0) line["lost"] = lost;
  m_file << line.dump() << '\n' << std::flush;
}

void tTranscript::event(const std::string& name, const std::string& detail) {
  record(name, detail.empty() ? tJson::object() : tJson{{"detail", detail}});
}

void tTranscript::record(const std::string& name, const nlohmann::ordered_json& members) {
  if (!m_file.is_open()) return;
  tJson line;
  line["t"] = seconds();
  line["event"] = name;
  // Members follow "t" and "event" in their own order; one with either name overwrites that value
  // in place.
  for (const auto& member : members.items()) line[member.key()] = member.value();
  // The replace handler puts U+FFFD for invalid UTF-8 in a member instead of throwing.
  m_file << line.dump(-1, ' ', false, tJson::error_handler_t::replace) << '\n' << std::flush;
}

}  // namespace nDevsim
