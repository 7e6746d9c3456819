/*
 * Turns fault rule specs such as "8 cut skip 2 times 1" into a list of rules, then matches each
 * later occurrence of a command key against that list to decide which fault, if any, applies.
 * Parsing a spec settles the key (a number from 0 to 255 or an AT command), the fault kind allowed
 * for that kind of key, and the optional skip and times counts. Each call to take changes the
 * counters of every matching rule, so rules must be added before the commands they target are
 * counted.
 */
#include "fault_plan.h"

#include <algorithm>
#include <sstream>

namespace nDevsim {
namespace {

constexpr uint32_t kMaxDelayMs = 60000;         // beyond any time-out of the program
constexpr uint32_t kMaxCount = 1000000;         // more occurrences than any update has
constexpr uint32_t kLastSlipCommand = 255;      // the command is one byte
constexpr size_t kMaxRules = 64;                // a test sets a handful
constexpr size_t kMaxAnswerLength = 200;        // an AT answer, not a flood
constexpr uint32_t kCmdBootDevice = 8;          // the only packet that restarts anything
constexpr size_t kMaxCountDigits = 10;          // every 32-bit number, and no more

// Needs at least one character after "AT+", so a bare "AT+" is no key. compare on a shorter string
// just compares unequal, so keys under three characters are safe.
bool isAtKey(const std::string& key) { return key.compare(0, 3, "AT+") == 0 && key.size() > 3; }

// Only these commands restart the device.
bool canRefuseReboot(const std::string& key) {
  // Number keys are stored in canonical decimal (see add), so a rule written as "08 noreboot" also
  // matches here as "8".
  return key == "AT+REBOOT_BOOTLOADER" || key == "AT+LOCK=0" ||
         key == std::to_string(kCmdBootDevice);
}

}  // namespace

bool parseCount(const std::string& text, uint32_t max, uint32_t& value) {
  // Ten digits always fit in unsigned long long, so stoull cannot throw out of range here. Leading
  // zeros are allowed: "0255" gives 255.
  if (text.empty() || text.size() > kMaxCountDigits ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const unsigned long long number = std::stoull(text);
  if (number > max) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

std::string faultName(const tFault& fault) {
  switch (fault.kind) {
    case tFaultKind::kSilence:
      return "silence";
    case tFaultKind::kDelay:
      return "delay " + std::to_string(fault.value);
    case tFaultKind::kGap:
      return "gap " + std::to_string(fault.value);
    case tFaultKind::kStatus:
      return "status " + std::to_string(fault.value);
    case tFaultKind::kBadCrc:
      return "badcrc";
    case tFaultKind::kCut:
      return "cut";
    case tFaultKind::kNoReboot:
      return "noreboot";
    case tFaultKind::kAnswer:
      return "answer " + fault.text;
    case tFaultKind::kDup:
      return "dup";
    case tFaultKind::kLate:
      return "late";
  }
  return "?";
}

bool tFaultPlan::add(const std::string& spec, std::string& error) {
  std::istringstream words(spec);
  std::string key;
  std::string kind;
  words >> key >> kind;
  uint32_t number = 0;
  // The key is tried as a command number first; "300" fails both tests and is refused, while
  // "AT+LOCK=0" passes as an AT key.
  const bool isSlip = parseCount(key, kLastSlipCommand, number);
  if (!isSlip && !isAtKey(key)) {
    error = "fault: command must be 0-255 or an AT command: " + key;
    return false;
  }
  tRule rule;
  // Stored as a plain number string so "007" and "7" name the same command, because take matches
  // keys as exact strings.
  rule.key = isSlip ? std::to_string(number) : key;
  std::string argument;
  // Each kind is accepted only for the key type it fits. For example "AT+X badcrc" or "5 gap 10"
  // matches no branch and ends in the error below.
  if (kind == "silence") {
    rule.fault.kind = tFaultKind::kSilence;
  } else if (kind == "delay" && words >> argument &&
             parseCount(argument, kMaxDelayMs, rule.fault.value)) {
    rule.fault.kind = tFaultKind::kDelay;
  } else if (kind == "gap" && !isSlip && words >> argument &&
             parseCount(argument, kMaxDelayMs, rule.fault.value)) {
    rule.fault.kind = tFaultKind::kGap;
  } else if (kind == "status" && isSlip && words >> argument &&
             parseCount(argument, UINT32_MAX, rule.fault.value)) {
    rule.fault.kind = tFaultKind::kStatus;
  } else if (kind == "dup" || kind == "late") {
    rule.fault.kind = kind == "dup" ? tFaultKind::kDup : tFaultKind::kLate;
  } else if ((kind == "badcrc" || kind == "cut") && isSlip) {
    rule.fault.kind = kind == "cut" ? tFaultKind::kCut : tFaultKind::kBadCrc;
  } else if (kind == "noreboot" && canRefuseReboot(rule.key)) {
    rule.fault.kind = tFaultKind::kNoReboot;
  } else if (kind == "answer" && !isSlip && words >> argument &&
             argument.size() <= kMaxAnswerLength) {
    rule.fault.kind = tFaultKind::kAnswer;
    rule.fault.text = argument;
  } else {
    // std::min keeps substr in range when the spec holds nothing after the key.
    error = "fault: no such fault for " + key + ": " + spec.substr(std::min(spec.size(),
                                                                              key.size() + 1));
    return false;
  }
  std::string word;
  // Modifiers come in word-and-number pairs, and a later pair overwrites an earlier one. For "5
  // cut skip 2 times 1", occurrences 1 and 2 pass, the third is cut, and after that the rule does
  // nothing.
  while (words >> word) {
    uint32_t count = 0;
    if (!(words >> argument) || !parseCount(argument, kMaxCount, count) ||
        (word != "skip" && word != "times")) {
      error = "fault: expected skip N or times N, got " + word;
      return false;
    }
    if (word == "skip") {
      rule.skip = count;
    } else {
      rule.times = count;
      rule.always = false;
    }
  }
  // The limit is checked only after parsing, so a malformed spec reports its own error even when
  // the list is full.
  if (m_rules.size() >= kMaxRules) {
    error = "fault: too many rules";
    return false;
  }
  m_rules.push_back(rule);
  return true;
}

std::optional<tFault> tFaultPlan::take(const std::string& key) {
  std::optional<tFault> fault;
  // Every matching rule uses up its own skip or times on this occurrence, even after an earlier
  // rule has supplied the fault. Of the rules that fire, the first one added wins.
  for (auto& rule : m_rules) {
    if (rule.key != key) continue;
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    if (!rule.always) {
      // A spent rule stays in the list and is passed over; only clear removes it.
      if (rule.times == 0) continue;
      --rule.times;
    }
    if (!fault) fault = rule.fault;
  }
  // Counts occurrences, not rules, so one occurrence matched by several rules adds one.
  if (fault) ++m_applied;
  return fault;
}

}  // namespace nDevsim
