// Faults on command, one rule per command: what the device does instead of answering
// properly, for which occurrences of a command. A command is a bootloader command number
// (for a forwarded request, the number inside) or an AT command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nDevsim {

enum class tFaultKind {
  kSilence,   // the request is lost: no answer, nothing done
  kDelay,     // the answer comes `value` ms late
  kGap,       // the AT answer's lines come `value` ms apart
  kStatus,    // the request is refused with status `value`, nothing done
  kBadCrc,    // the answer's checksum is wrong
  kCut,       // the answer stops half-way, without its closing delimiter
  kNoReboot,  // answered as usual, but the device does not restart
  kAnswer,    // the AT line `text` answers instead, nothing done
  kDup,       // the answer goes out twice
  kLate,      // the device stays busy with the request: the answer comes kLateAnswerMs late,
              // and what arrives meanwhile is taken only after it
};

// Longer than an updater waits before it sends a request again (about a second).
constexpr uint32_t kLateAnswerMs = 1500;

struct tFault {
  tFaultKind kind = tFaultKind::kSilence;
  uint32_t value = 0;
  std::string text;
};

std::string faultName(const tFault& fault);
// A number in a rule or a command: decimal digits only (no sign, no spaces), at most `max`.
bool parseCount(const std::string& text, uint32_t max, uint32_t& value);

class tFaultPlan {
 public:
  // "KEY KIND [ARGUMENT] [skip N] [times N]"; false with the reason when it is no rule.
  bool add(const std::string& spec, std::string& error);
  void clear() { m_rules.clear(); }

  // Counts one occurrence of `key`; the fault for this occurrence, if a rule has one.
  std::optional<tFault> take(const std::string& key);
  // Faults carried out so far.
  uint32_t applied() const { return m_applied; }

 private:
  struct tRule {
    std::string key;
    tFault fault;
    uint32_t skip = 0;   // occurrences left to pass untouched
    uint32_t times = 0;  // occurrences left to spoil; 0 with `always`: no end
    bool always = true;
  };

  std::vector<tRule> m_rules;
  uint32_t m_applied = 0;
};

}  // namespace nDevsim
