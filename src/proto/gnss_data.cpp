/*
 * Parses NMEA and PUBX,00 lines from GNSS receivers into a running _tGnssData state.
 * gnssProcessInputLine copies and splits the line, checks the XOR checksum and recognises the
 * sentence type, then the type's parser fills a zeroed scratch record, setting a flag for each
 * field that parses. gnssUpdateState copies only flagged fields into the caller's state, so fields
 * a sentence lacks, or fails to parse, keep their earlier values. A bad field only leaves its flag
 * clear; a bad checksum, unknown type or wrong piece count rejects the whole line.
 */
#include "proto/gnss_data.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "proto/string_extensions.h"
#include "proto/time_helpers.h"

namespace {

// Piece counts, the checksum digits included.
constexpr int kGgaPieces = 16;
// Name, mode, fix type, twelve satellite channels, PDOP, HDOP, VDOP and the checksum piece split
// off at '*'.
constexpr int kGsaPieces = 19;
constexpr int kGsaPiecesWithSystem = 20;  // NMEA 4.10 adds the system id
constexpr int kGstPieces = 10;
constexpr int kRmcPieces = 14;
constexpr int kRmcPiecesExtended = 15;  // NMEA 4.10 adds the navigation status
constexpr int kPubxPosPieces = 22;

constexpr int kGsaFirstSatellite = 3;
constexpr int kGsaLastSatellite = 14;  // twelve channels

constexpr const char* kNoDop = "99.99";          // what a receiver writes for "no value"
constexpr const char* kPubxNoFix = "NF";         // PUBX,00 navigation status without a fix
constexpr unsigned kGstErrorMaxLength = 4;       // GST errors are read as at most 4 characters
constexpr int kMaxTime = 240000000;              // 24:00:00.000 written HHMMSSmmm
constexpr int kMaxDate = 319999;                 // day 31 of any month, any year, DDMMYY
constexpr double kMaxLatitude = 90.0;
constexpr double kMaxLongitude = 180.0;
constexpr float kMaxCourse = 360.0f;
// Places of the parts of a time written HHMMSSmmm.
constexpr int kTimeHourUnit = 10000000;
constexpr int kTimeMinuteUnit = 100000;
constexpr int kTimeSecondUnit = 1000;
constexpr int kTimePartLimit = 100;  // two digits per part
constexpr int kMsPerSecond = 1000;
constexpr int kFixQualityFirst = 1;
constexpr int kFixQualityLast = 5;  // 6 is dead reckoning, 0 no fix

struct tTypeName {
  const char* prefix;  // talker's second letter replaced by 'X'
  int type;
};
const tTypeName kTypeNames[] = {
    {"$GXGGA", kGnssGGA}, {"$GXGSA", kGnssGSA}, {"$GXGST", kGnssGST},
    {"$GXGSV", kGnssGSV}, {"$GXRMC", kGnssRMC}, {"$GXVTG", kGnssVTG},
};
constexpr size_t kTalkerLetterIndex = 2;

// True only for a one-character string; OR-ing 0x20 lowers an ASCII capital, so "N" and "n" both
// match 'n'.
bool isLetter(const char* text, char lower) {
  return text[0] != '\0' && text[1] == '\0' && (text[0] | 0x20) == lower;
}

bool isMetres(const char* unit) { return isLetter(unit, 'm'); }

// The 99.99 placeholder is treated like unparseable text: neither the field nor its flag changes.
bool parseDop(const char* text, float* field, uint32_t flag, _tGnssData* state) {
  float value;
  if (std::strcmp(text, kNoDop) == 0 || !strTryToFloat(text, &value, 0)) return false;
  *field = value;
  state->flags |= flag;
  return true;
}

// Parses a coordinate with its hemisphere; `negative` is the letter of the negative side.
bool parseCoordinate(const char* text, const char* hemisphere, double maxDegrees, char positive,
                     char negative, double* field, uint32_t flag, _tGnssData* state) {
  double degrees;
  if (!gnssParseDegrees(text, maxDegrees, &degrees)) return false;
  // Any hemisphere other than the two letters, an empty one included, rejects the coordinate and
  // stores nothing.
  if (isLetter(hemisphere, negative)) {
    degrees = -degrees;
  } else if (!isLetter(hemisphere, positive)) {
    return false;
  }
  *field = degrees;
  state->flags |= flag;
  return true;
}

}  // namespace

// Starts at index 1 to skip the leading '$'; callers pass the offset of '*' as length, so exactly
// the characters between them are XORed.
uint8_t gnssCalculateConstrolSum(const char* text, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 1; i < length; ++i) sum ^= static_cast<uint8_t>(text[i]);
  return sum;
}

bool gnssSplitFrame(_tGnssFrame* frame) {
  int count = strSplitNoCopy(frame->copy, frame->pieces, ',', kGnssMaxSplitPieces);
  if (count < 1) return false;
  frame->pieceCount = count;
  return true;
}

bool gnssCheckControlSum(_tGnssFrame* frame) {
  // A frame already at kGnssMaxPieces is refused before the checksum is split off into one more
  // piece.
  if (frame->pieceCount < 1 || frame->pieceCount >= kGnssMaxPieces) return false;
  // The last piece holds the final field followed by "*hh"; a '*' with no digits after it is
  // refused.
  char* star = std::strchr(frame->pieces[frame->pieceCount - 1], '*');
  if (star == nullptr || star[1] == '\0') return false;
  int expected;
  if (!strTryToInt(star + 1, &expected, 16, 0)) return false;
  // The sum covers the line as received; its first '*' lies within the copy.
  const void* lineStar = std::memchr(frame->line, '*', frame->lineLength);
  if (lineStar == nullptr) return false;
  size_t summed = static_cast<size_t>(static_cast<const char*>(lineStar) - frame->line);
  if (expected != gnssCalculateConstrolSum(frame->line, summed)) return false;
  *star = '\0';
  frame->pieces[frame->pieceCount++] = star + 1;
  frame->checksumOk = true;
  return true;
}

void gnssDetectFrameType(_tGnssFrame* frame) {
  frame->type = kGnssNone;
  frame->recognised = false;
  if (frame->pieceCount < 1) return;
  char* name = frame->pieces[0];
  // PUBX,00 is tested first, before the talker letter is overwritten below.
  if (frame->pieceCount >= 2 && strStartsWith("$PUBX", name) &&
      std::strcmp(frame->pieces[1], "00") == 0) {
    frame->type = kGnssPubxPos;
  } else if (std::strlen(name) > kTalkerLetterIndex) {
    // This rewrites pieces[0] in place, so after detection the name no longer shows the real
    // talker.
    name[kTalkerLetterIndex] = 'X';  // any talker whose first letter is G
    for (const tTypeName& entry : kTypeNames) {
      if (strStartsWith(entry.prefix, name)) {
        frame->type = entry.type;
        break;
      }
    }
  }
  frame->recognised = frame->type != kGnssNone;
}

bool gnssPreprocessFrame(_tGnssFrame* frame, const char* line, size_t length) {
  // Zeroing first gives every early return a frame with no type, no pieces and checksumOk false.
  std::memset(frame, 0, sizeof(*frame));
  if (line == nullptr) return false;
  frame->line = line;
  frame->lineLength = length;
  // Longer lines are cut so the terminator fits; the checksum is still computed over the original
  // line.
  size_t kept = length < kGnssLineCopySize - 1 ? length : kGnssLineCopySize - 1;
  std::memcpy(frame->copy, line, kept);
  frame->copy[kept] = '\0';
  // The checksum check needs the split pieces and detection needs the checksum removed, so this
  // order is required.
  if (!gnssSplitFrame(frame) || !gnssCheckControlSum(frame)) return false;
  gnssDetectFrameType(frame);
  return frame->recognised;
}

bool gnssParseTime(const char* text, _tGnssData* state) {
  int whole, fraction, divisor;
  if (!strTryToIntFractDiv(text, &whole, &fraction, &divisor, 0)) return false;
  if (divisor <= 0) return false;  // too many fraction digits: the divisor overflowed
  // For "123519.50" with fraction 50 and divisor 100: 123519 * 1000 + 50 * 1000 / 100 = 123519500,
  // i.e. 12:35:19.500. The 64-bit product keeps large inputs from overflowing before the range
  // check.
  int64_t time = int64_t{whole} * kTimeSecondUnit + int64_t{fraction} * kMsPerSecond / divisor;
  if (time < 0 || time > kMaxTime) return false;
  state->time = static_cast<int>(time);
  state->flags |= kGnssFlagTime;
  return true;
}

bool gnssParseDate(const char* text, _tGnssData* state) {
  int date;
  // Only the upper bound is checked, so the month and year digits are not validated.
  if (!strTryToInt(text, &date, 10, 0) || date < 0 || date > kMaxDate) return false;
  state->date = date;
  state->flags |= kGnssFlagDate;
  return true;
}

// NMEA writes degrees and minutes together: "4807.038" gives whole 48 and 48 + 7.038 / 60 =
// 48.1173 degrees.
bool gnssParseDegrees(const char* text, double maxDegrees, double* degrees) {
  double value;
  if (!strTryToDouble(text, &value, 0)) return false;
  // Anything at or above (max + 1) * 100 is out of range anyway; the check keeps the
  // single-precision step below within float.
  if (!(value >= 0.0 && value < (maxDegrees + 1.0) * 100.0)) return false;
  double whole = std::floor(static_cast<float>(value / 100.0));
  double result = whole + (value - whole * 100.0) / 60.0;
  // The first check is coarse: for latitude "9030.0" passes it but gives 90.5 and is refused here.
  if (!(result >= 0.0 && result <= maxDegrees)) return false;
  *degrees = result;
  return true;
}

bool gnssParseLatitude(const char* text, const char* hemisphere, _tGnssData* state) {
  return parseCoordinate(text, hemisphere, kMaxLatitude, 'n', 's', &state->latitude,
                         kGnssFlagLatitude, state);
}

bool gnssParseLongitude(const char* text, const char* hemisphere, _tGnssData* state) {
  return parseCoordinate(text, hemisphere, kMaxLongitude, 'e', 'w', &state->longitude,
                         kGnssFlagLongitude, state);
}

// Both units must be metres. The stored height is altitude above mean sea level plus geoid
// separation: 545.4 and 46.9 give 592.3.
bool gnssParseAltitude(const char* altitude, const char* altitudeUnit, const char* separation,
                       const char* separationUnit, _tGnssData* state) {
  float above, geoid;
  if (!isMetres(altitudeUnit) || !isMetres(separationUnit)) return false;
  if (!strTryToFloat(altitude, &above, 0) || !strTryToFloat(separation, &geoid, 0)) {
    return false;
  }
  state->height = above + geoid;
  state->geoidSeparation = geoid;
  state->flags |= kGnssFlagHeight;
  return true;
}

bool gnssParseFixQuality(const char* text, _tGnssData* state) {
  int quality;
  // Any non-negative quality is stored; gnssIsFixed decides which ones count as a fix.
  if (!strTryToInt(text, &quality, 10, 0) || quality < 0) return false;
  state->fixQuality = quality;
  state->flags |= kGnssFlagFixQuality;
  return true;
}

bool gnssParseSatellites(const char* text, _tGnssData* state) {
  int count;
  if (!strTryToInt(text, &count, 10, 0) || count < 0) return false;
  state->satellites = count;
  state->flags |= kGnssFlagSatellites;
  return true;
}

bool gnssParseVelocityOverGround(const char* text, _tGnssData* state) {
  float speed;
  // The negated comparison also rejects NaN, which fails every comparison.
  if (!strTryToFloat(text, &speed, 0) || !(speed >= 0.0f)) return false;
  state->speed = speed;
  state->flags |= kGnssFlagSpeed;
  return true;
}

bool gnssParseTrack(const char* text, _tGnssData* state) {
  float course;
  // Course must lie in 0 to 360 inclusive; NaN is rejected as for speed.
  if (!strTryToFloat(text, &course, 0) || !(course >= 0.0f && course <= kMaxCourse)) {
    return false;
  }
  state->course = course;
  state->flags |= kGnssFlagCourse;
  return true;
}

bool gnssParseAccLatLonAlt(const char* lat, const char* lon, const char* alt,
                           _tGnssData* state) {
  float latError, lonError, altError;
  // All three errors must parse, or none is stored.
  if (!strTryToFloat(lat, &latError, kGstErrorMaxLength) ||
      !strTryToFloat(lon, &lonError, kGstErrorMaxLength) ||
      !strTryToFloat(alt, &altError, kGstErrorMaxLength)) {
    return false;
  }
  state->latError = latError;
  state->lonError = lonError;
  state->altError = altError;
  state->flags |= kGnssFlagErrors;
  return true;
}

bool gnssParseArgumentsGGA(_tGnssData* scratch, const _tGnssFrame* frame) {
  // The sentence is accepted whenever the piece count matches, even if every field fails; the
  // return value reports only the shape.
  if (frame->pieceCount != kGgaPieces) return false;
  char* const* p = frame->pieces;
  gnssParseTime(p[1], scratch);
  gnssParseLatitude(p[2], p[3], scratch);
  gnssParseLongitude(p[4], p[5], scratch);
  gnssParseFixQuality(p[6], scratch);
  gnssParseSatellites(p[7], scratch);
  parseDop(p[8], &scratch->hdop, kGnssFlagHdop, scratch);
  gnssParseAltitude(p[9], p[10], p[11], p[12], scratch);
  return true;
}

bool gnssParseArgumentsGsa(_tGnssData* scratch, const _tGnssFrame* frame) {
  if (frame->pieceCount != kGsaPieces && frame->pieceCount != kGsaPiecesWithSystem) {
    return false;
  }
  char* const* p = frame->pieces;
  int inUse = 0;
  // A non-empty channel counts as a satellite in use. Through gnssUpdateState this count replaces
  // any count an earlier GGA stored.
  for (int i = kGsaFirstSatellite; i <= kGsaLastSatellite; ++i) {
    if (p[i][0] != '\0') ++inUse;
  }
  scratch->satellites = inUse;
  scratch->flags |= kGnssFlagSatellites;
  parseDop(p[15], &scratch->pdop, kGnssFlagPdop, scratch);
  parseDop(p[16], &scratch->hdop, kGnssFlagHdop, scratch);
  parseDop(p[17], &scratch->vdop, kGnssFlagVdop, scratch);
  bool withSystem = frame->pieceCount == kGsaPiecesWithSystem;
  int system;
  // The system id is used only in the range 0 to kGnssSystemCount - 1; the kGnssSystemEntrySet tag
  // is what makes gnssUpdateState copy the entry.
  if (withSystem && strTryToInt(p[18], &system, 10, 0) && system >= 0 &&
      system < kGnssSystemCount) {
    scratch->satellitesPerSystem[system] = static_cast<uint8_t>(inUse) | kGnssSystemEntrySet;
  }
  // RMC writes this too, so the state reflects whichever of the two sentences came last.
  scratch->extendedSentence = withSystem ? 1 : 0;
  scratch->flags |= kGnssFlagExtended;
  return true;
}

bool gnssParseArgumentsGst(_tGnssData* scratch, const _tGnssFrame* frame) {
  if (frame->pieceCount != kGstPieces) return false;
  gnssParseAccLatLonAlt(frame->pieces[6], frame->pieces[7], frame->pieces[8], scratch);
  return true;
}

bool gnssParseArgumentsRMC(_tGnssData* scratch, const _tGnssFrame* frame) {
  if (frame->pieceCount != kRmcPieces && frame->pieceCount != kRmcPiecesExtended) return false;
  char* const* p = frame->pieces;
  gnssParseTime(p[1], scratch);
  gnssParseLatitude(p[3], p[4], scratch);
  gnssParseLongitude(p[5], p[6], scratch);
  gnssParseVelocityOverGround(p[7], scratch);
  gnssParseTrack(p[8], scratch);
  gnssParseDate(p[9], scratch);
  scratch->extendedSentence = frame->pieceCount == kRmcPiecesExtended ? 1 : 0;
  scratch->flags |= kGnssFlagExtended;
  return true;
}

bool gnssParseArgumentsPubxPos(_tGnssData* scratch, const _tGnssFrame* frame) {
  if (frame->pieceCount != kPubxPosPieces) return false;
  char* const* p = frame->pieces;
  // With no fix the whole sentence is refused, so nothing merges and the earlier position stays.
  if (std::strcmp(p[8], kPubxNoFix) == 0) return false;
  gnssParseTime(p[2], scratch);
  gnssParseLatitude(p[3], p[4], scratch);
  gnssParseLongitude(p[5], p[6], scratch);
  gnssParseTrack(p[12], scratch);
  parseDop(p[15], &scratch->hdop, kGnssFlagHdop, scratch);
  parseDop(p[16], &scratch->vdop, kGnssFlagVdop, scratch);
  parseDop(p[17], &scratch->tdop, kGnssFlagTdop, scratch);
  gnssParseSatellites(p[18], scratch);
  return true;
}

bool gnssParseArguments(_tGnssData* scratch, const _tGnssFrame* frame) {
  switch (frame->type) {
    case kGnssGGA: return gnssParseArgumentsGGA(scratch, frame);
    case kGnssGSA: return gnssParseArgumentsGsa(scratch, frame);
    case kGnssGST: return gnssParseArgumentsGst(scratch, frame);
    case kGnssRMC: return gnssParseArgumentsRMC(scratch, frame);
    case kGnssPubxPos: return gnssParseArgumentsPubxPos(scratch, frame);
    // These succeed with an empty scratch, so gnssProcessInputLine returns true while the state
    // does not change.
    case kGnssGSV:
    case kGnssVTG: return true;  // recognised, carry nothing we keep
    default: return false;
  }
}

void gnssUpdateState(const _tGnssData* from, _tGnssData* to) {
  uint32_t f = from->flags;
  auto take = [&](uint32_t flag, auto member) {
    if (f & flag) {
      to->*member = from->*member;
      to->flags |= flag;
    }
  };
  take(kGnssFlagTime, &_tGnssData::time);
  // Latitude and longitude are copied only as a pair, so the state never mixes a new latitude with
  // an old longitude.
  if ((f & kGnssFlagLatitude) && (f & kGnssFlagLongitude)) {
    to->latitude = from->latitude;
    to->longitude = from->longitude;
    to->flags |= kGnssFlagLatitude | kGnssFlagLongitude;
  }
  take(kGnssFlagHeight, &_tGnssData::height);
  take(kGnssFlagHeight, &_tGnssData::geoidSeparation);
  take(kGnssFlagDate, &_tGnssData::date);
  take(kGnssFlagSatellites, &_tGnssData::satellites);
  take(kGnssFlagSpeed, &_tGnssData::speed);
  take(kGnssFlagCourse, &_tGnssData::course);
  take(kGnssFlagFixQuality, &_tGnssData::fixQuality);
  take(kGnssFlagHdop, &_tGnssData::hdop);
  take(kGnssFlagVdop, &_tGnssData::vdop);
  take(kGnssFlagPdop, &_tGnssData::pdop);
  take(kGnssFlagTdop, &_tGnssData::tdop);
  take(kGnssFlagSpare, &_tGnssData::spare);
  take(kGnssFlagErrors, &_tGnssData::latError);
  take(kGnssFlagErrors, &_tGnssData::lonError);
  take(kGnssFlagErrors, &_tGnssData::altError);
  take(kGnssFlagExtended, &_tGnssData::extendedSentence);
  // Only entries tagged by a parser are copied; other systems keep their earlier counts.
  for (int i = 0; i < kGnssSystemCount; ++i) {
    if (from->satellitesPerSystem[i] & kGnssSystemEntrySet) {
      to->satellitesPerSystem[i] = from->satellitesPerSystem[i];
    }
  }
}

bool gnssProcessInputLine(const char* line, size_t length, _tGnssData* state) {
  _tGnssFrame frame;
  // Every failure returns before the merge, so the state is only changed by a fully recognised
  // line.
  if (state == nullptr || !gnssPreprocessFrame(&frame, line, length)) return false;
  // The scratch starts with no flags, so only fields parsed from this line reach the state.
  _tGnssData scratch{};
  if (!gnssParseArguments(&scratch, &frame)) return false;
  gnssUpdateState(&scratch, state);
  return true;
}

bool gnssIsFixed(const _tGnssData* state) {
  return gnssHasFlag(state, kGnssFlagFixQuality) && state->fixQuality >= kFixQualityFirst &&
         state->fixQuality <= kFixQualityLast;
}

bool gnssHasPosition(const _tGnssData* state) {
  return (state->flags & kGnssFlagLatitude) && (state->flags & kGnssFlagLongitude);
}

bool gnssHasFlag(const _tGnssData* state, uint32_t flag) { return (state->flags & flag) != 0; }

// 123519500 gives 12 * 3600000 + 35 * 60000 + 19 * 1000 + 500 = 45319500.
int gnssTimeToMs(int time) {
  constexpr int kMsPerMinute = 60 * kMsPerSecond;
  constexpr int kMsPerHour = 60 * kMsPerMinute;
  return time / kTimeHourUnit * kMsPerHour +
         time / kTimeMinuteUnit % kTimePartLimit * kMsPerMinute +
         time / kTimeSecondUnit % kTimePartLimit * kMsPerSecond + time % kTimeSecondUnit;
}

// The date always comes from the state. kGnssTimeFromState selects the state's time; any other
// value supplies the time of day from the microsecond timestamp. Without the needed flags, the
// result is an empty string and 0.
int gnssWriteIsoTimestamp(const _tGnssData* state, int64_t timestampUs, char* buffer,
                          size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  bool fromState = timestampUs == kGnssTimeFromState;
  if (!gnssHasFlag(state, kGnssFlagDate) || (fromState && !gnssHasFlag(state, kGnssFlagTime))) {
    return 0;
  }
  uint8_t hours, minutes, seconds;
  uint16_t milliseconds;
  if (fromState) {
    hours = static_cast<uint8_t>(state->time / kTimeHourUnit);
    minutes = static_cast<uint8_t>(state->time / kTimeMinuteUnit % kTimePartLimit);
    seconds = static_cast<uint8_t>(state->time / kTimeSecondUnit % kTimePartLimit);
    milliseconds = static_cast<uint16_t>(state->time % kTimeSecondUnit);
  } else {
    timeGetHrMinSecFromUtcTimestamp(static_cast<uint64_t>(timestampUs), &hours, &minutes,
                                    &seconds, &milliseconds);
  }
  uint32_t date = static_cast<uint32_t>(state->date);
  int written = std::snprintf(buffer, size, "%hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu.%03huZ",
                              parseYear(&state->date), parseMonth(&date), parseDay(&date),
                              hours, minutes, seconds, milliseconds);
  if (written < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // When snprintf truncates, the result is the number of characters actually in the buffer, size -
  // 1, not the full length.
  return static_cast<size_t>(written) < size ? written : static_cast<int>(size - 1);
}
