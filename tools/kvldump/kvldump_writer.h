// What kvldump does with the units the cutter gives: a JSON line per unit, written as it
// goes through one fixed output buffer, or one summary of the whole input. Memory stays the
// same whatever the input's size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "data_sources/proto_processor.h"

// Receives every unit in input order, then the end of the input.
class aDumpSink {
 public:
  virtual ~aDumpSink() = default;
  // `offset`: where the unit starts in the input; `consumed`: how many input bytes it took.
  virtual void unit(size_t offset, size_t consumed, tProcessFlagSet flags, std::string const& text,
                    tProtoFrame const& report) = 0;
  virtual void end() = 0;
};

// Cuts the input with the program's own cutter, fed as the file playback source feeds it.
class tDumpCutter {
 public:
  static constexpr size_t kReadBlock = 400;  // the block size of the file playback source

  explicit tDumpCutter(aDumpSink& sink) : m_sink(sink) {}
  // Bytes of the input in order, in pieces of any size.
  void feed(const char* data, size_t length);
  // The input has ended: cuts what is left and tells the sink.
  void finish();

 private:
  void drain();

  aDumpSink& m_sink;
  tProtoProcessor m_processor;
  size_t m_offset = 0;
  std::string m_text;
};

// One JSON line per unit: offset, consumed, flags, the text of a line or the bytes of
// anything else in hexadecimal, and for binary units and record lines the report's kind,
// validity and every field that is set. A run of dropped bytes (flags 1 or 3) is one line,
// its flags those of all its bytes together.
class tJsonDumpWriter : public aDumpSink {
 public:
  explicit tJsonDumpWriter(std::FILE* out) : m_out(out) {}
  ~tJsonDumpWriter() override { flush(); }
  tJsonDumpWriter(tJsonDumpWriter const&) = delete;
  tJsonDumpWriter& operator=(tJsonDumpWriter const&) = delete;

  void unit(size_t offset, size_t consumed, tProcessFlagSet flags, std::string const& text,
            tProtoFrame const& report) override;
  void end() override;
  // False once a write to the output failed.
  bool good() const { return m_good; }

 private:
  static constexpr size_t kBufferBytes = 1 << 16;
  static constexpr size_t kLongestScalar = 64;  // a number or a short literal

  void closeRun();
  void writeReport(tProtoFrame const& report);
  void put(char c) { put(&c, 1); }
  void put(const char* text, size_t length) {
    if (sizeof m_buffer - m_used < length) return putSlowly(text, length);
    std::memcpy(m_buffer + m_used, text, length);
    m_used += length;
  }
  void putSlowly(const char* text, size_t length);
  template <size_t N>
  void putLiteral(const char (&text)[N]) {
    put(text, N - 1);
  }
  void putUnsigned(uint64_t value);
  void putInt(int value);
  void putReal(double value);
  template <size_t N>
  void putIntField(const char (&key)[N], int value, int unset) {
    if (value == unset) return;
    putLiteral(key);
    putInt(value);
  }
  template <size_t N>
  void putRealField(const char (&key)[N], double value) {
    if (value != value) return;  // NaN: not set
    putLiteral(key);
    putReal(value);
  }
  // Writes a finite number as a short fixed-point decimal (".0" after a whole one) when one
  // reads back exactly; the end of what was written, or null when it needs the general form
  // (what was begun is then written over).
  static char* putShortDecimal(char* out, double value);
  void putString(std::string const& text);
  void putHex(std::string const& bytes);
  // Room for `length` more bytes, flushing if needed (length at most kBufferBytes).
  char* room(size_t length);
  void flush();

  std::FILE* m_out;
  char m_buffer[kBufferBytes];
  size_t m_used = 0;
  bool m_good = true;
  bool m_inRun = false;
  size_t m_runConsumed = 0;
  unsigned m_runFlags = 0;
};

// Counts per format for a quick look at a capture, printed as one JSON object at the end.
class tStatsDumpWriter : public aDumpSink {
 public:
  explicit tStatsDumpWriter(std::FILE* out);

  void unit(size_t offset, size_t consumed, tProcessFlagSet flags, std::string const& text,
            tProtoFrame const& report) override;
  void end() override;

 private:
  enum tFormat { kAsterix, kGdl90, kMavlink, kTextRecord, kLxr, kTextLine, kFormatCount };
  struct tCount {
    uint64_t units = 0;
    uint64_t bytes = 0;
    uint64_t valid = 0;
  };

  std::FILE* m_out;
  std::chrono::steady_clock::time_point m_start;
  tCount m_counts[kFormatCount];
  uint64_t m_units = 0;
  uint64_t m_bytes = 0;
  uint64_t m_droppedBytes = 0;
  uint64_t m_droppedRuns = 0;
  bool m_inRun = false;
};
