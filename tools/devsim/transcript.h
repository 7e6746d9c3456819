// Everything the device received and sent, one JSON object per line: seconds since start,
// direction, the program's and the device's line rates, whether the bytes were garbled by
// a rate mismatch, the bytes in hexadecimal and, when they are plain text, as text. Events
// (mode changes, faults) are lines with an "event" member instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace nDevsim {

// Two upper-case hexadecimal digits per byte.
std::string transcriptHex(const uint8_t* bytes, size_t size);

class tTranscript {
 public:
  bool open(const std::string& path, std::string& error);
  // `dir` is "rx" or "tx"; `lost` counts sent bytes the line had no room for.
  void bytes(const char* dir, const std::string& bytes, uint32_t lineBaud, uint32_t deviceBaud,
             bool garbled, size_t lost = 0);
  void event(const std::string& name, const std::string& detail = std::string());
  // An event with members of its own (the bootloader's requests, answers and faults).
  void record(const std::string& name, const nlohmann::ordered_json& members);

 private:
  double seconds() const;

  std::ofstream m_file;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace nDevsim
