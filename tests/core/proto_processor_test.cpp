#include "data_sources/proto_processor.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mavlink.h"
#include "proto/proto_asterix.h"
#include "proto/proto_gdl90.h"
#include "proto/proto_lxr_csv.h"

namespace {

// One unit as the cutter gave it, with the parts of its report that tell what it was.
struct tUnit {
  unsigned flags;
  std::string text;
  int kind = tProtoFrame::kNone;
  bool valid = false;
  uint32_t icao = 0;
  int time = INT_MIN;

  bool operator==(const tUnit& o) const {
    return flags == o.flags && text == o.text && kind == o.kind && valid == o.valid &&
           icao == o.icao && time == o.time;
  }
};

void PrintTo(const tUnit& unit, std::ostream* os) {
  *os << "{flags " << unit.flags << ", text";
  for (const char c : unit.text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      *os << ' ' << c;
    } else {
      static const char s_acHex[] = "0123456789ABCDEF";
      *os << " \\x" << s_acHex[b >> 4] << s_acHex[b & 0xF];
    }
  }
  *os << ", kind " << unit.kind << ", valid " << unit.valid << ", icao " << unit.icao
      << ", time " << unit.time << "}";
}

tUnit text1(char c) { return {1, std::string(1, c)}; }
tUnit binaryDrop(char c) { return {3, std::string(1, c)}; }
tUnit textLine(const std::string& line) { return {5, line + "\n"}; }

// How the input ends after its last chunk.
enum class tEnd { kOpen, kQuiet, kFinished };

// Every unit the processor gives for the chunks, inserted one by one and drained after each,
// then drained once more after the input's end.
std::vector<tUnit> cut(const std::vector<std::string>& chunks, tEnd end, size_t* consumed = nullptr) {
  tProtoProcessor processor;
  std::vector<tUnit> units;
  size_t inserted = 0;
  auto drain = [&]() {
    std::string text;
    tProcessFlagSet flags;
    for (;;) {
      const tProtoFrame report = processor.getNextFrame(text, flags);
      if (flags.empty()) return;
      units.push_back({flags.bits(), text, report.kind, report.valid, report.icao, report.time});
    }
  };
  for (const std::string& chunk : chunks) {
    processor.insertData(chunk);
    inserted += chunk.size();
    drain();
  }
  if (end == tEnd::kQuiet) processor.linkQuiet();
  if (end == tEnd::kFinished) processor.finish();
  if (end != tEnd::kOpen) drain();
  if (consumed != nullptr) *consumed = inserted - processor.getBufferedSize();
  return units;
}
std::vector<tUnit> cut(const std::vector<std::string>& chunks, bool finish = false,
                       size_t* consumed = nullptr) {
  return cut(chunks, finish ? tEnd::kFinished : tEnd::kOpen, consumed);
}

std::vector<std::string> chunksOf(const std::string& stream, size_t size) {
  std::vector<std::string> chunks;
  for (size_t pos = 0; pos < stream.size(); pos += size) chunks.push_back(stream.substr(pos, size));
  return chunks;
}

std::string bytes(std::initializer_list<uint8_t> list) {
  return std::string(list.begin(), list.end());
}

// ---- Byte-exact units from the decoders' own encoders ----

std::string asterixPlane(uint32_t address) {
  _tAsterixFlarmTarget target{};
  target.address = address;
  target.lat = 45.5;
  target.lon = 10.25;
  target.altGeoFt = 3500;
  target.vrateFpm = -500;
  target.groundSpeedKt = 120;
  target.trackDeg = 90;
  std::strcpy(target.ident, "TEST1");
  uint8_t buffer[kAsterixMaxEncodedLen];
  const size_t length = asterixPlaneFromFlarm(target, 43200000000ULL, buffer, sizeof buffer);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string asterixTime(uint64_t timeUs) {
  uint8_t buffer[kAsterixMaxEncodedLen];
  const size_t length = asterixCreateReportFrame(buffer, sizeof buffer, 1, timeUs);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string gdl90Traffic(uint32_t address) {
  nGdl90::_tGdl90Target target{};
  target.address = address;
  target.lat = -33.25;
  target.lon = 151.5;
  target.altBaroFt = 5000;
  target.altGeoFt = NAN;
  target.groundSpeedKt = 250;
  target.vrateFpm = 640;
  target.trackDeg = 180;
  target.airborne = true;
  target.nic = 8;
  std::strcpy(target.callsign, "GDL1");
  uint8_t buffer[kGdl90MaxFrameBytes];
  const size_t length = gdl90CreateTrafficReportMsg(buffer, sizeof buffer, target,
                                                    nGdl90::tAltitudeChoice::kBaro);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string gdl90Heartbeat(uint32_t seconds) {
  uint8_t buffer[kGdl90MaxFrameBytes];
  const size_t length = gdl90CreateHeartbeatMsg(buffer, sizeof buffer, seconds, true, true);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

// A MAVLink v1 frame with the checksum over header, payload and the message's CRC-extra.
std::string mavlinkFrame(uint8_t msgid, const std::string& payload, uint8_t seq = 0) {
  std::string frame = bytes({MAVLINK_STX_MAVLINK1, static_cast<uint8_t>(payload.size()), seq, 1,
                             1, msgid});
  frame += payload;
  uint16_t crc = mavlink_crc_calculate(reinterpret_cast<const uint8_t*>(frame.data()) + 1,
                                       frame.size() - 1);
  crc = mavlink_crc_accumulate(mavlink_get_msg_entry(msgid)->crc_extra, crc);
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

void putLe(std::string& payload, size_t offset, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) payload[offset + i] = static_cast<char>(value >> (8 * i));
}

std::string mavlinkAdsb(uint32_t icao, uint8_t seq = 0) {
  std::string payload(MAVLINK_MSG_ID_ADSB_VEHICLE_LEN, '\0');
  putLe(payload, 0, icao, 4);
  putLe(payload, 4, static_cast<uint32_t>(515000000), 4);  // 51.5 degrees
  putLe(payload, 22, ADSB_FLAGS_VALID_COORDS, 2);
  return mavlinkFrame(MAVLINK_MSG_ID_ADSB_VEHICLE, payload, seq);
}

std::string mavlinkSystemTime(uint32_t bootMs) {
  std::string payload(MAVLINK_MSG_ID_SYSTEM_TIME_LEN, '\0');
  putLe(payload, 8, bootMs, 4);
  return mavlinkFrame(MAVLINK_MSG_ID_SYSTEM_TIME, payload);
}

// An LXR line of the given columns, each followed by a comma (no terminator).
std::string lxrLine(size_t columns) {
  std::vector<std::string> values = {"02", "", "00001234", "OBJ", "G", "0100000000E",
                                     "453000000N", "350"};
  values.resize(columns);
  std::string line;
  for (const std::string& value : values) line += value + ",";
  return line;
}

// A record from the LXR builder: its line ends in a lone CR.
std::string lxrRecord() {
  tLxrData record{};
  lxrSetStaticInfo(&record, kLxrExtraTextVersion, "D-ETST", 'S', "Test glider", 7);
  lxrSetUniqueObjectIdent(&record, "TEST-0001");
  record.fix = kLxrFix;
  std::strcpy(record.latitude, "453000000N");
  std::strcpy(record.longitude, "0100000000E");
  record.altitude = 350;
  char buffer[kLxrMaxFrameSize];
  const int length = lxrCreateFrame(&record, buffer, sizeof buffer, 1);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

// A record with every column filled, longer than 200 bytes.
std::string fullLxrRecord() {
  tLxrData record{};
  lxrSetStaticInfo(&record, kLxrExtraTextVersion, "D-EBEN12", 'S', "Some glider type 123", 1234);
  lxrSetUniqueObjectIdent(&record, "OBJECT-IDENT-0001");
  lxrUpdateMessageStatistics(&record, 'A', 1234567890, 5);
  lxrUpdatePressure(&record, 1013.25f);
  lxrUpdateTemperature(&record, 15.5f);
  lxrUpdateAccelerometer(&record, 0.01f, -0.02f, 9.81f);
  lxrUpdateGyro(&record, 0.1f, 0.2f, -0.3f);
  lxrUpdateMagnetometer(&record, 12.5f, -33.1f, 44.2f);
  record.fix = kLxrFix;
  std::strcpy(record.latitude, "4530000000N");
  std::strcpy(record.longitude, "01000000000E");
  record.altitude = 1350.5f;
  for (float& value : record.gnssValues) value = 12.75f;
  std::strcpy(record.waypointLongitude, "81234559E");
  std::strcpy(record.waypointLatitude, "471234560N");
  std::strcpy(record.extraText1, "EXTRA-ONE");
  std::strcpy(record.extraText2, "EXTRA-TWO");
  std::strcpy(record.extraText3, "EXTRA-THREE");
  char buffer[kLxrMaxFrameSize];
  const int length = lxrCreateFrame(&record, buffer, sizeof buffer, 1);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string dropAll(std::vector<tUnit>& units, const std::string& text) {
  for (const char c : text) units.push_back(text1(c));
  return text;
}

}  // namespace

namespace {

tUnit timeRecord(const std::string& line, int seconds) {
  return {4, line + "\n", tProtoFrame::kTime, true, 0, seconds};
}

struct Case {
  const char* name;
  std::string stream;
  std::vector<tUnit> units;  // everything cut before the cutter asks for more bytes
};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"empty buffer", "", {}});
  all.push_back({"text record ended by CR LF", "#T:43200\r\nX", {timeRecord("#T:43200", 43200)}});
  all.push_back({"text record ended by LF and more", "#T:43200\nX", {timeRecord("#T:43200", 43200)}});
  all.push_back({"LF as the last byte waits", "#T:43200\n", {}});
  all.push_back({"device answer", "AT+OK\r\nX", {textLine("AT+OK")}});
  all.push_back({"AT alone is no text line", "AT\r\nX",
                 {text1('A'), text1('T'), text1('\r'), text1('\n')}});
  all.push_back({"bytes before a '+' are dropped", "OK+X\r\nY",
                 {text1('O'), text1('K'), textLine("+X")}});
  all.push_back({"banner, NMEA, '*' and '@' lines", "L started\n$GPGGA,1\n*ok\n@x\nX",
                 {textLine("L started"), textLine("$GPGGA,1"), textLine("*ok"), textLine("@x")}});
  all.push_back({"empty lines are dropped byte by byte", "\r\n\r\nAT+A\r\nX",
                 {text1('\r'), text1('\n'), text1('\r'), text1('\n'), textLine("AT+A")}});
  constexpr size_t kLimit = tProtoProcessor::kMaxLineWithoutEnd;
  all.push_back({"text without line end below the limit waits", std::string(kLimit - 1, 'a'), {}});
  all.push_back({"text without line end at the limit loses one byte", std::string(kLimit, 'a'),
                 {text1('a')}});
  all.push_back({"LF as the last byte at the limit", std::string(kLimit - 1, 'a') + "\n",
                 {text1('a')}});
  all.push_back({"lone CR ends a line", "AT+A\rAT+B\r\nX", {textLine("AT+A"), textLine("AT+B")}});
  all.push_back({"CR as the last byte waits for a possible LF", "AT+A\r", {}});
  // A replayed log stores lines with LF; a CR LF further on must not merge them.
  all.push_back({"LF lines before a CR LF line", "#T:1\n#T:2\n#T:3\r\nX",
                 {timeRecord("#T:1", 1), timeRecord("#T:2", 2), timeRecord("#T:3", 3)}});
  {
    const std::string record = asterixPlane(0x0D0A0D);  // its address holds CR LF
    all.push_back({"record line, then a binary unit holding CR LF",
                   "#T:1\n" + record + "#T:2\r\nX",
                   {timeRecord("#T:1", 1), {2, record, tProtoFrame::kAircraft, true, 0x0D0A0D},
                    timeRecord("#T:2", 2)}});
  }

  all.push_back({"lone ASTERIX CAT", "\x15", {}});
  all.push_back({"ASTERIX CAT and LEN high octet", bytes({0x15, 0x00}), {}});
  all.push_back({"ASTERIX LEN below 9", bytes({0x15, 0x00, 0x05}), {binaryDrop('\x15')}});
  {
    // FRN 1 only: the header fills LEN, so the record ends there; it has no address.
    const std::string record = bytes({0x15, 0x00, 0x09, 0x81, 0x01, 0x01, 0x00, 0x00, 0x81});
    all.push_back({"ASTERIX header filling LEN ends at LEN", record + "AT+A\nX",
                   {binaryDrop('\x15'), text1('\x00'), text1('\x09'), text1('\x81'),
                    text1('\x01'), text1('\x01'), text1('\x00'), text1('\x00'), text1('\x81'),
                    textLine("AT+A")}});
  }
  {
    const std::string plane = asterixPlane(0xABCDEF);
    const std::string time = asterixTime(6 * 3600 * 1000000ULL);
    all.push_back({"ASTERIX plane and time records", plane + time,
                   {{2, plane, tProtoFrame::kAircraft, true, 0xABCDEF},
                    {2, time, tProtoFrame::kTime, true, 0, 21600}}});
    all.push_back({"ASTERIX record one byte short", plane.substr(0, plane.size() - 1), {}});
  }

  {
    const std::string heartbeat =
        bytes({0x7E, 0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02, 0xB3, 0x8B, 0x7E});
    all.push_back({"GDL90 heartbeat", heartbeat + "X",
                   {{2, heartbeat, tProtoFrame::kTime, true, 0, 53467}}});
    std::string corrupt = heartbeat;
    corrupt[5] = 0x00;
    all.push_back({"GDL90 bad FCS is a unit with an invalid report", corrupt,
                   {{2, corrupt, tProtoFrame::kTime, false, 0, 0xDB}}});
    all.push_back({"GDL90 id 7 is a unit with an invalid report", bytes({0x7E, 0x07, 0x01, 0x7E}),
                   {{2, bytes({0x7E, 0x07, 0x01, 0x7E})}}});
    all.push_back({"GDL90 id not accepted", bytes({0x7E, 0x01, 0x02}) + "AT+A\nX",
                   {binaryDrop('\x7E'), text1('\x01'), text1('\x02'), textLine("AT+A")}});
    all.push_back({"lone GDL90 flag", "\x7E", {}});
    const std::string traffic = gdl90Traffic(0x7E7D01);  // address bytes need stuffing
    const std::string beat = gdl90Heartbeat(45000);
    all.push_back({"GDL90 traffic and heartbeat from the encoders", traffic + beat,
                   {{2, traffic, tProtoFrame::kAircraft, true, 0x7E7D01},
                    {2, beat, tProtoFrame::kTime, true, 0, 45000}}});
  }

  {
    // Printable bytes only, so that what follows a dropped start byte is plain text.
    std::string bad = mavlinkFrame(MAVLINK_MSG_ID_SYSTEM_TIME, std::string(12, 'a'));
    bad[bad.size() - 2] = bad[bad.size() - 2] == 'x' ? 'z' : 'x';
    bad.back() = 'y';
    all.push_back({"MAVLink one byte short waits", bad.substr(0, bad.size() - 1), {}});
    all.push_back({"MAVLink wrong checksum loses its start byte", bad, {binaryDrop('\xFE')}});
    const std::string adsb = mavlinkAdsb(0x123456);
    const std::string time = mavlinkSystemTime(59999);
    const std::string heartbeat = mavlinkFrame(MAVLINK_MSG_ID_HEARTBEAT, std::string(9, '\0'));
    all.push_back({"MAVLink vehicle, time and heartbeat", adsb + time + heartbeat,
                   {{2, adsb, tProtoFrame::kAircraft, true, 0x123456},
                    {2, time, tProtoFrame::kTime, true, 0, 59},
                    {2, heartbeat}}});
    // A bad frame whose last byte is a MAVLink 2 start byte must not spoil the next one.
    std::string broken = bad;
    broken.back() = '\xFD';
    std::vector<tUnit> units = {binaryDrop('\xFE')};
    dropAll(units, broken.substr(1));
    const std::string good = mavlinkAdsb(0x222222, 2);
    units.push_back({2, good, tProtoFrame::kAircraft, true, 0x222222});
    units.push_back(textLine("AT+A"));
    all.push_back({"bad MAVLink frame ending in 0xFD, then a good one",
                   broken + good + "AT+A\nX", units});
  }

  {
    const std::string line40 = lxrLine(39);
    const std::string line41 = lxrLine(40);
    const std::string built = lxrRecord();
    const std::string builtLine = built.substr(0, built.size() - 1);
    all.push_back({"LXR record from the builder, ended by its CR", built + "AT+A\nX",
                   {{4, builtLine + "\n", tProtoFrame::kOwnPosition, true}, textLine("AT+A")}});
    all.push_back({"LXR record of 40 fields", line40 + "\r\nX",
                   {{4, line40 + "\n", tProtoFrame::kOwnPosition, true}}});
    all.push_back({"LXR record of 41 fields", line41 + "\nX",
                   {{4, line41 + "\n", tProtoFrame::kOwnPosition, true}}});
    std::vector<tUnit> units39;
    dropAll(units39, lxrLine(38) + "\r\n");
    all.push_back({"39 fields are dropped byte by byte", lxrLine(38) + "\r\nX", units39});
    // Dropping "9," from 42 fields leaves a record of 41.
    all.push_back({"42 fields lose their first field", "9," + line41 + "\nX",
                   {text1('9'), text1(','), {4, line41 + "\n", tProtoFrame::kOwnPosition, true}}});
  }

  {
    const std::string record = asterixPlane(0x4B0001);
    const std::string traffic = gdl90Traffic(0x4B0002);
    const std::string adsb = mavlinkAdsb(0x4B0003);
    std::vector<tUnit> units;
    dropAll(units, "\x01\x02noise");
    units.push_back({2, record, tProtoFrame::kAircraft, true, 0x4B0001});
    dropAll(units, "zz");
    units.push_back({2, traffic, tProtoFrame::kAircraft, true, 0x4B0002});
    dropAll(units, std::string("\x00\xFF", 2));  // 0xFF is no start byte
    units.push_back({2, adsb, tProtoFrame::kAircraft, true, 0x4B0003});
    dropAll(units, "q");
    units.push_back(timeRecord("#T:7", 7));
    all.push_back({"garbage between units",
                   std::string("\x01\x02noise") + record + "zz" + traffic +
                       std::string("\x00\xFF", 2) + adsb + "q#T:7\r\nX",
                   units});
  }
  return all;
}

TEST(ProtoProcessor, CutsStreams) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut({c.stream}), c.units);
  }
}

TEST(ProtoProcessor, TextIsUntouchedOnlyWhenNothingIsBuffered) {
  tProtoProcessor processor;
  std::string text = "kept";
  tProcessFlagSet flags = tProcessFlags::kText;
  const tProtoFrame report = processor.getNextFrame(text, flags);
  EXPECT_TRUE(flags.empty());
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(report.valid);
  EXPECT_EQ(report.kind, tProtoFrame::kNone);

  processor.insertData("AT+");  // waits for its line end
  processor.getNextFrame(text, flags);
  EXPECT_TRUE(flags.empty());
  EXPECT_EQ(text, "");
}

}  // namespace

namespace {

// Every kind of unit, with garbage and every line terminator, all lines short enough that no
// chunking can make them wait past the text limit.
std::string mixedStream() {
  std::string stream = "\r\nL --- Log started ---\r\n\r\n";
  stream += "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,"
            "32025,23,CAFE\r\n";
  stream += asterixPlane(0x0D0A0D) + "#G:45.1,10.0,350\n" + asterixTime(3600000000ULL);
  stream += gdl90Traffic(0x7E7D7E) + "junk" + gdl90Heartbeat(100);
  stream += mavlinkAdsb(0x0A0D0A) + bytes({0x15, 0x00, 0x05}) + mavlinkSystemTime(5000);
  stream += lxrLine(39) + "\r\n" + "AT+OK\rAT+NEXT\n" + bytes({0x7E, 0x01, 0xFE, 0x03});
  stream += "$GPRMC,x\r\n" + std::string("\x00\x01\xFF", 3) + lxrLine(40) + "\n#T:9\n";
  stream += lxrRecord() + mavlinkAdsb(0x0D0D0D) + lxrRecord() + "\n";
  stream += "\r\nL --- Log stopped ---\r\n";
  return stream;
}

TEST(ProtoProcessor, UnitsDoNotDependOnChunking) {
  const std::string stream = mixedStream();
  size_t consumed = 0;
  const std::vector<tUnit> whole = cut({stream}, true, &consumed);
  EXPECT_EQ(consumed, stream.size());
  EXPECT_GT(whole.size(), 20u);
  for (size_t split = 1; split < stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    ASSERT_EQ(cut({stream.substr(0, split), stream.substr(split)}, true), whole);
  }
  for (size_t size = 1; size <= 64; ++size) {
    SCOPED_TRACE("chunks of " + std::to_string(size));
    ASSERT_EQ(cut(chunksOf(stream, size), true), whole);
  }
}

// Every data source's worker cuts with a cutter of its own, and for a moment two sources
// run at once (a new one starts before the old one has quit): cutters on two threads must
// not share any parsing state.
TEST(ProtoProcessor, CuttersOnTwoThreadsAreIndependent) {
  constexpr int kFrames = 2000;
  constexpr size_t kThreads = 2;
  std::string stream;
  for (int i = 0; i < kFrames; ++i) {
    stream += mavlinkAdsb(0x100000 + static_cast<uint32_t>(i), static_cast<uint8_t>(i));
    stream += mavlinkSystemTime(static_cast<uint32_t>(i) * 1000);
  }
  const std::vector<tUnit> expected = cut({stream}, true);
  ASSERT_EQ(expected.size(), 2u * kFrames);

  std::atomic<size_t> ready{0};
  std::vector<std::vector<tUnit>> results(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // start together: overlap
      results[t] = cut(chunksOf(stream, 7 + t), true);
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(results[t], expected);
  }
}

TEST(ProtoProcessor, FinishCutsTheRestAsFinal) {
  struct FinishCase {
    const char* name;
    std::string stream;
    std::vector<tUnit> units;
  };
  const FinishCase kCases[] = {
      {"last line without terminator", "AT+OK", {textLine("AT+OK")}},
      {"LF as the last byte", "#T:5\n", {timeRecord("#T:5", 5)}},
      {"CR as the last byte", "AT+OK\r", {textLine("AT+OK")}},
      {"stop banner of a log", "\r\nL --- Log stopped ---\r\n",
       {text1('\r'), text1('\n'), textLine("L --- Log stopped ---")}},
      {"unknown text is dropped", "ab", {text1('a'), text1('b')}},
      {"incomplete ASTERIX record", bytes({0x15, 0x00}), {binaryDrop('\x15'), text1('\0')}},
      {"incomplete GDL90 message", bytes({0x7E, 0x00}), {binaryDrop('\x7E'), text1('\0')}},
      {"incomplete MAVLink message", bytes({0xFE, 0x0C, 0x00}),
       {binaryDrop('\xFE'), text1('\x0C'), text1('\0')}},
  };
  for (const FinishCase& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t consumed = 0;
    EXPECT_EQ(cut({c.stream}, true, &consumed), c.units);
    EXPECT_EQ(consumed, c.stream.size());
  }
}

TEST(ProtoProcessor, NewBytesEndTheFinalCut) {
  tProtoProcessor processor;
  processor.insertData("AT+");
  processor.finish();
  processor.insertData("OK\nX");  // the input goes on after all
  std::string text;
  tProcessFlagSet flags;
  processor.getNextFrame(text, flags);
  EXPECT_EQ(flags, tProcessFlags::kText | tProcessFlags::kRecord);
  EXPECT_EQ(text, "AT+OK\n");
  processor.getNextFrame(text, flags);
  EXPECT_TRUE(flags.empty());  // "X" waits for its line end again
  EXPECT_EQ(processor.getBufferedSize(), 1u);
}

// A long record may start anywhere in a read block; it must come out whole wherever it does.
TEST(ProtoProcessor, LongLxrRecordSurvivesEveryReadBoundary) {
  constexpr size_t kReadBlock = 400;  // what a data source reads at a time
  const std::string record = fullLxrRecord();
  ASSERT_GT(record.size(), 200u);
  const tUnit expected = {4, record.substr(0, record.size() - 1) + "\n",
                          tProtoFrame::kOwnPosition, true};
  for (size_t offset = 0; offset < kReadBlock; ++offset) {
    SCOPED_TRACE("record at " + std::to_string(offset));
    // Empty lines before it are dropped one byte each.
    std::vector<tUnit> units = cut(chunksOf(std::string(offset, '\n') + record + "X", kReadBlock));
    ASSERT_EQ(units.size(), offset + 1);
    EXPECT_EQ(units.back(), expected);
  }
}

// Each dropped byte must cost the same however much is buffered behind it: at a cost that
// grows with the buffer these would not finish within the test's time-out.
TEST(ProtoProcessor, LongGarbageDrainsByteByByte) {
  constexpr size_t kGarbage = 4 << 20;
  struct LongCase {
    const char* name;
    std::string stream;
    size_t dropped;  // bytes dropped one per call before the cutter waits
  };
  const LongCase kCases[] = {
      {"text without line end", std::string(kGarbage, 'a'),
       kGarbage - (tProtoProcessor::kMaxLineWithoutEnd - 1)},
      {"one long line", std::string(kGarbage, 'b') + "\nX", kGarbage + 1},
  };
  for (const LongCase& c : kCases) {
    SCOPED_TRACE(c.name);
    tProtoProcessor processor;
    processor.insertData(c.stream);
    std::string text;
    tProcessFlagSet flags;
    size_t dropped = 0;
    for (;;) {
      processor.getNextFrame(text, flags);
      if (flags.empty()) break;
      ASSERT_EQ(flags, tProcessFlags::kText);
      ASSERT_EQ(text.size(), 1u);
      ++dropped;
    }
    EXPECT_EQ(dropped, c.dropped);
  }
}

}  // namespace

namespace {

// A MAVLink v1 header (start byte to message id) with a payload length and message id.
std::string mavlinkHeader(uint8_t length, uint8_t msgid) {
  return bytes({MAVLINK_STX_MAVLINK1, length, 0, 1, 1, msgid});
}

uint8_t undefinedMavlinkId() {
  for (unsigned id = 255; id > 0; --id) {
    if (mavlink_get_msg_entry(id) == nullptr) return static_cast<uint8_t>(id);
  }
  return 0;
}

// The start byte dropped as binary, the rest of `candidate` dropped as text.
std::vector<tUnit> failedCandidate(const std::string& candidate) {
  std::vector<tUnit> units = {binaryDrop(candidate[0])};
  dropAll(units, candidate.substr(1));
  return units;
}

std::vector<tUnit> joinedUnits(std::vector<tUnit> units, std::vector<tUnit> const& more) {
  units.insert(units.end(), more.begin(), more.end());
  return units;
}

// Half a unit, cut off when the device switched modes, then the device's answer: on a
// live link that went quiet the answer must not wait for the rest of a unit that never
// comes.
TEST(ProtoProcessor, QuietLinkEndsTheWait) {
  struct QuietCase {
    const char* name;
    std::string stream;
    std::vector<tUnit> beforeQuiet;
    std::vector<tUnit> afterQuiet;
  };
  const std::string answer = "AT+OK\r\n";
  const std::string halfMavlink = mavlinkHeader(MAVLINK_MSG_ID_ADSB_VEHICLE_LEN, 246) + "abcdefghij";
  // CAT 21, LEN 48, one FSPEC octet, SAC 0, SIC 0x81, two octets of the body.
  const std::string halfAsterix = bytes({0x15, 0x00, 0x30, 0x80, 0x00, 0x81}) + "ab";
  const std::string halfGdl90 = gdl90Traffic(0x4B0005).substr(0, 8);
  const QuietCase kCases[] = {
      {"half a MAVLink message", halfMavlink + answer, {},
       joinedUnits(failedCandidate(halfMavlink), {textLine("AT+OK")})},
      {"half an ASTERIX record", halfAsterix + answer, {},
       joinedUnits(failedCandidate(halfAsterix), {textLine("AT+OK")})},
      {"half a GDL90 traffic report", halfGdl90 + answer, {},
       joinedUnits(failedCandidate(halfGdl90), {textLine("AT+OK")})},
      {"a line whose LF is the last byte", "AT+OK\r\n#T:5\n", {textLine("AT+OK")},
       {timeRecord("#T:5", 5)}},
      {"a CR as the last byte still waits for its LF", "AT+OK\r", {}, {}},
      {"text without a line end still waits", "AT+OK", {}, {}},
      {"a whole unit is cut as before", mavlinkSystemTime(5000),
       {{2, mavlinkSystemTime(5000), tProtoFrame::kTime, true, 0, 5}}, {}},
  };
  for (const QuietCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut({c.stream}, tEnd::kOpen), c.beforeQuiet);
    EXPECT_EQ(cut({c.stream}, tEnd::kQuiet), joinedUnits(c.beforeQuiet, c.afterQuiet));
  }
}

TEST(ProtoProcessor, NewBytesEndTheQuiet) {
  const std::string halfMavlink = mavlinkHeader(MAVLINK_MSG_ID_ADSB_VEHICLE_LEN, 246) + "abc";
  tProtoProcessor processor;
  std::string text;
  tProcessFlagSet flags;
  processor.insertData("AT+A\n");
  processor.linkQuiet();
  processor.insertData(halfMavlink);
  processor.getNextFrame(text, flags);
  EXPECT_EQ(flags, tProcessFlags::kText | tProcessFlags::kRecord);
  EXPECT_EQ(text, "AT+A\n");
  processor.getNextFrame(text, flags);
  EXPECT_TRUE(flags.empty());  // the half message waits for its end again
  EXPECT_EQ(processor.getBufferedSize(), halfMavlink.size());
}

// A candidate that its format cannot let grow any further fails at once, not after it has
// swallowed a hundred bytes of what came behind it.
TEST(ProtoProcessor, CandidateLongerThanItsFormatFailsAtOnce) {
  struct FormatCase {
    const char* name;
    std::string candidate;  // fails by itself; an answer line follows it
  };
  const std::string heartbeat = gdl90Heartbeat(45000);
  const FormatCase kCases[] = {
      {"MAVLink id outside the message set", mavlinkHeader(200, undefinedMavlinkId())},
      {"MAVLink payload longer than its message's", mavlinkHeader(MAVLINK_MSG_ID_SYSTEM_TIME_LEN + 1, 2)},
      {"GDL90 heartbeat one octet too long", heartbeat.substr(0, heartbeat.size() - 1) + "x"},
      {"GDL90 traffic report one octet too long",
       gdl90Traffic(0x4B0006).substr(0, gdl90Traffic(0x4B0006).size() - 1) + "x"},
  };
  for (const FormatCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut({c.candidate + "AT+OK\r\nX"}),
              joinedUnits(failedCandidate(c.candidate), {textLine("AT+OK")}));
  }
  // Not too long: a payload short of its message's (trailing zeros cut) and a message of
  // exactly its id's length.
  std::string payload(MAVLINK_MSG_ID_SYSTEM_TIME_LEN, '\0');
  putLe(payload, 0, 1, 1);
  const std::string truncated = mavlinkFrame(MAVLINK_MSG_ID_SYSTEM_TIME, payload.substr(0, 1));
  EXPECT_EQ(cut({truncated + heartbeat}),
            (std::vector<tUnit>{{2, truncated, tProtoFrame::kTime, true, 0, 0},
                                {2, heartbeat, tProtoFrame::kTime, true, 0, 45000}}));
}

// A line far longer than any device sends is dropped byte by byte however the reads fall;
// one just short of the limit is a line however they fall.
TEST(ProtoProcessor, LinesAroundTheLengthLimitDoNotDependOnReads) {
  constexpr size_t kLimit = tProtoProcessor::kMaxLineLength;
  constexpr size_t kReadBlock = 400;  // what a data source reads at a time
  const std::string next = "AT+NEXT\r\n";
  for (const char* terminator : {"\n", "\r\n", "\r"}) {
    for (size_t length = kLimit - 2; length <= kLimit + 2; ++length) {
      SCOPED_TRACE(std::to_string(length) + " bytes ended by " +
                   (terminator[0] == '\n' ? "LF" : terminator[1] == '\n' ? "CR LF" : "CR"));
      // No suffix of it is a line of its own: dropped, it goes byte by byte.
      const std::string line = "*" + std::string(length - 1, 'x');
      const std::string stream = line + terminator + next;
      std::vector<tUnit> expected;
      if (length <= kLimit) {
        expected.push_back(textLine(line));
      } else {
        dropAll(expected, line + terminator);
      }
      expected.push_back(textLine("AT+NEXT"));
      ASSERT_EQ(cut({stream}, true), expected);
      for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{64}, kReadBlock}) {
        SCOPED_TRACE("reads of " + std::to_string(size));
        ASSERT_EQ(cut(chunksOf(stream, size), true), expected);
      }
      // The line's end as the last byte of a read, and as the first of the next.
      for (size_t split : {line.size(), line.size() + 1, line.size() + 2}) {
        SCOPED_TRACE("split at " + std::to_string(split));
        ASSERT_EQ(cut({stream.substr(0, split), stream.substr(split)}, true), expected);
      }
    }
  }
}

}  // namespace
