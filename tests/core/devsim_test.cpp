// The simulated device as a separate process, talked to over its pseudo-terminal with plain
// termios and the tests' own SLIP packets, as the program's port would talk to it.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/devsim_line.h"
#include "core/devsim_process.h"
#include "proto/slip_reference.h"

namespace {

using nTestDevsim::slipRequest;
using nTestDevsim::tAnswerFrame;
using nTestDevsim::tDevsimProcess;
using nTestDevsim::tLine;
using nTestDevsim::transcriptLines;
using nTestDevsim::transcriptShows;
using nTestDevsim::waitUntil;
using nTestSlip::le32;
using nTestSlip::putLe32;
using nTestSlip::referenceCrc;

// Traffic log given to the devices that play it; tests look for it whole in what they receive, and
// twice in a row to show that the loop adds nothing between plays.
const std::string kTraffic = "#A:4B1A2C,1,2,3\n#G:1,2,3,4,5,6\n#T:1700000000\n";

// One device and one line run the whole script in order, so each case sees the mode and settings
// the earlier cases left.
TEST(Devsim, AnswersAtCommandsAsTheModeAllows) {
  struct Case {
    const char* command;
    const char* answer;  // null: no answer at all
  };
  // Order matters: the first SQUAWK set fails because the device is still in run mode,
  // AT+SETTINGS_DEFAULT brings squawk and baud rate back to 7000 and 1, and the last two cases
  // leave configuration mode again.
  const Case kCases[] = {
      {"AT+CONFIG?", "AT+CONFIG=0"},
      {"AT+BOOT?", "AT+BOOT=0"},
      {"AT+SERIAL_NUMBER?", "AT+SERIAL_NUMBER=12-345678"},
      {"AT+DEVICE?", "AT+DEVICE=QL-9"},
      {"AT+FIRMWARE_VERSION?", "AT+FIRMWARE_VERSION=20100003"},
      {"line noise", nullptr},
      {"AT+SQUAWK=1234", "AT+ERROR"},  // settings change in configuration mode only
      {"AT+CONFIG=1", "AT+OK"},
      {"AT+CONFIG?", "AT+CONFIG=1"},
      {"AT+BAUDRATE?", "AT+BAUDRATE=1"},
      {"AT+BAUDRATE=2", "AT+OK"},
      {"AT+BAUDRATE?", "AT+BAUDRATE=2"},
      {"AT+BAUDRATE=3", "AT+ERROR"},
      {"AT+SQUAWK=1234", "AT+OK"},
      {"AT+SQUAWK?", "AT+SQUAWK=1234"},
      {"AT+SERIAL_NUMBER=1", "AT+ERROR"},
      {"AT+NO_SUCH_KEY?", "AT+ERROR"},
      {"AT+NO_SUCH_KEY=1", "AT+ERROR"},
      {"AT+WLAN_PASS?", "AT+WLAN_PASS=********"},
      {"AT+SETTINGS_DEFAULT", "AT+OK"},
      {"AT+SQUAWK?", "AT+SQUAWK=7000"},
      {"AT+BAUDRATE?", "AT+BAUDRATE=1"},
      {"AT+CONFIG=0", "AT+OK"},
      {"AT+CONFIG?", "AT+CONFIG=0"},
  };
  // These options fix the identity the device reports, which is why the answers above can name it.
  tDevsimProcess devsim({"--serial", "12-345678", "--device", "QL-9", "--run-baud", "1"});
  ASSERT_TRUE(devsim.started());
  tLine line(devsim.link());
  ASSERT_TRUE(line.isOpen());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    if (c.answer == nullptr) {
      line.sendLine(c.command);  // the next case's answer comes first if this one gets none
    } else {
      EXPECT_EQ(line.query(c.command), c.answer);
    }
  }
}

TEST(Devsim, InfoHelpAndSettingsDescribeTheDevice) {
  tDevsimProcess devsim({"--serial", "06-000777", "--device", "NX-50", "--firmware", "20200001"});
  ASSERT_TRUE(devsim.started());
  tLine line(devsim.link());
  ASSERT_TRUE(line.isOpen());
  ASSERT_EQ(line.query("AT+CONFIG=1"), "AT+OK");

  // INFO, HELP and SETTINGS? answer with several lines and no end marker of their own, so each is
  // followed by AT+BOOT?, and lines are collected up to its one-line answer.
  line.sendLine("AT+INFO");
  line.sendLine("AT+BOOT?");  // marks the end of the answer
  // linesUntil leaves the marker out, so the vector holds only the INFO lines, built from the
  // --device, --serial and --firmware options.
  EXPECT_EQ(line.linesUntil("AT+BOOT=0"),
            (std::vector<std::string>{"Device: NX-50", "Serial number: 06-000777",
                                      "Firmware version: 20200001"}));

  line.sendLine("AT+HELP");
  line.sendLine("AT+BOOT?");
  const std::vector<std::string> help = line.linesUntil("AT+BOOT=0");
  ASSERT_FALSE(help.empty());
  EXPECT_NE(help[0].find("SETTINGS:"), std::string::npos);
  bool baudDescribed = false;
  bool ssidTruncated = false;
  for (size_t i = 1; i < help.size(); ++i) {
    EXPECT_EQ(help[i].compare(0, 3, "AT+"), 0) << help[i];
    baudDescribed |= help[i].compare(0, 13, "AT+BAUDRATE=[") == 0;
    ssidTruncated |= help[i].compare(0, 19, "AT+WLAN_SSID=[...] ") == 0;
  }
  EXPECT_TRUE(baudDescribed);
  EXPECT_TRUE(ssidTruncated);

  line.sendLine("AT+SETTINGS?");
  line.sendLine("AT+BOOT?");
  const std::vector<std::string> settings = line.linesUntil("AT+BOOT=0");
  // With no --run-baud given, the baud rate reads 0 here, and the password is masked in the bulk
  // answer too.
  for (const char* expected : {"AT+SERIAL_NUMBER=06-000777", "AT+DEVICE=NX-50", "AT+BAUDRATE=0",
                               "AT+WLAN_PASS=********"}) {
    EXPECT_NE(std::find(settings.begin(), settings.end(), expected), settings.end()) << expected;
  }
  // The bulk answer shortens the truncated setting; the single query does not.
  std::string bulkSsid;
  // If several lines began with the SSID key, the last one would be kept.
  for (const auto& setting : settings) {
    if (setting.compare(0, 13, "AT+WLAN_SSID=") == 0) bulkSsid = setting;
  }
  // The single answer must be longer and begin with the whole bulk line, so the bulk form is a cut
  // prefix of the same value.
  const std::string ssid = line.query("AT+WLAN_SSID?");
  EXPECT_FALSE(bulkSsid.empty());
  EXPECT_LT(bulkSsid.size(), ssid.size());
  EXPECT_EQ(ssid.compare(0, bulkSsid.size(), bulkSsid), 0);
}

TEST(Devsim, SettingsTakeEightBitTextAndAnswerLinesCanBeSpaced) {
  // --firmware-nx sets the separate FIRMWARE_VERSION_NX key read below.
  tDevsimProcess devsim({"--firmware-nx", "10200007"});
  ASSERT_TRUE(devsim.started());
  tLine line(devsim.link());
  ASSERT_TRUE(line.isOpen());
  ASSERT_EQ(line.query("AT+CONFIG=1"), "AT+OK");
  EXPECT_EQ(line.query("AT+FIRMWARE_VERSION_NX?"), "AT+FIRMWARE_VERSION_NX=10200007");
  // The value mixes the single byte 0xFC with a two-byte UTF-8 sequence and must read back byte
  // for byte, so set values are stored without recoding.
  EXPECT_EQ(line.query("AT+IDENT=Z\xFCrich \xC3\xA9"), "AT+OK");
  EXPECT_EQ(line.query("AT+IDENT?"), "AT+IDENT=Z\xFCrich \xC3\xA9");
  // Outside a set command's value an 8-bit byte is still noise that starts the line afresh.
  EXPECT_EQ(line.query("\xFC\xFC" "AT+BOOT?"), "AT+BOOT=0");
  EXPECT_EQ(line.query("AT+SQUAWK=9999"), "AT+ERROR");  // not an octal code
  // Three digits are refused although each is octal; 7777, four digits of at most 7, is accepted.
  EXPECT_EQ(line.query("AT+SQUAWK=123"), "AT+ERROR");
  EXPECT_EQ(line.query("AT+SQUAWK=7777"), "AT+OK");

  // Spaced lines go out one by one.
  EXPECT_EQ(devsim.command("fault AT+SETTINGS? gap 50"), "ok");
  line.sendLine("AT+SETTINGS?");
  // AT+LED_MODE=1 is the last line of the answer; linesUntil stops before it, so it is appended to
  // count every line.
  std::vector<std::string> settings = line.linesUntil("AT+LED_MODE=1");  // the last
  settings.push_back("AT+LED_MODE=1");
  // More than three lines, so one-write output and separate pieces can be told apart.
  ASSERT_GT(settings.size(), 3u);
  // Counts transmitted entries after the device logged receiving the query; the hex has two
  // characters per byte, so a lone CR LF at the end starts at size minus 4, and an entry holding
  // two lines does not count because find returns its earlier CR LF.
  auto countPieces = [&] {
    size_t pieces = 0;
    bool asked = false;
    for (const auto& entry : transcriptLines(devsim)) {
      const std::string text = entry.value("text", "");
      asked |= entry.value("dir", "") == "rx" && text == "AT+SETTINGS?\r\n";
      // Each piece is one line: CR LF only at its end.
      pieces += asked && entry.value("dir", "") == "tx" &&
                entry.value("hex", "").find("0D0A") == entry.value("hex", "").size() - 4;
    }
    return pieces;
  };
  // The last piece's bytes can arrive before the device has written it down.
  waitUntil([&] { return countPieces() >= settings.size(); });
  EXPECT_EQ(countPieces(), settings.size());

  // Each must be refused: gap value missing, a gap that is not a number, a target that is not an
  // AT command, and 60001 where 50 was taken.
  for (const char* bad : {"fault AT+HELP gap", "fault AT+HELP gap x", "fault 0 gap 10",
                          "fault AT+HELP gap 60001"}) {
    EXPECT_EQ(devsim.command(bad).compare(0, 6, "error:"), 0) << bad;
  }
}

TEST(Devsim, PlaysItsTrafficLogInALoopInRunModeOnly) {
  const std::vector<std::string> kPacings[] = {
      {"--bytes-per-second", "20000"},
      {"--line-interval-ms", "2"},
  };
  // Both pacing options, bytes per second and a pause per line, must give the same looping
  // playback.
  for (const auto& pacing : kPacings) {
    SCOPED_TRACE(pacing.front());
    tDevsimProcess devsim(pacing, kTraffic);
    ASSERT_TRUE(devsim.started());
    tLine line(devsim.link());
    ASSERT_TRUE(line.isOpen());
    // Twice in a row: the log is played in a loop, unchanged.
    EXPECT_TRUE(line.receiveUntil(
        [](const std::string& r) { return r.find(kTraffic + kTraffic) != std::string::npos; }));

    line.sendLine("AT+CONFIG=1");
    EXPECT_TRUE(line.receiveUntil(
        [](const std::string& r) { return r.find("AT+OK\r\n") != std::string::npos; }));
    // Drops the traffic received before the mode change, so the next query reads only what
    // configuration mode sends.
    line.discardInput();
    // In configuration mode nothing but answers: no traffic line comes before this one.
    EXPECT_EQ(line.query("AT+CONFIG?"), "AT+CONFIG=1");
    EXPECT_EQ(line.query("AT+CONFIG=0"), "AT+OK");
    // Back in run mode, playback resumes.
    EXPECT_TRUE(line.receiveUntil(
        [](const std::string& r) { return r.find(kTraffic) != std::string::npos; }));
  }
}

TEST(Devsim, PowersUpInTheModeItIsGiven) {
  struct Case {
    const char* mode;
    const char* query;
    const char* answer;
  };
  const Case kCases[] = {
      {"run", "AT+CONFIG?", "AT+CONFIG=0"},
      {"config", "AT+CONFIG?", "AT+CONFIG=1"},
      {"boot", "AT+BOOT?", "AT+BOOT=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    // --mode picks the power-up state; boot mode is checked with AT+BOOT?, run and config with
    // AT+CONFIG?.
    tDevsimProcess devsim({"--mode", c.mode});
    ASSERT_TRUE(devsim.started());
    tLine line(devsim.link());
    ASSERT_TRUE(line.isOpen());
    EXPECT_EQ(line.query(c.query), c.answer);
  }
}

TEST(Devsim, UnplugClosesTheLineAndReplugBringsItBackUnderTheSameLink) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  {
    // The first line lives in its own scope so that it is closed before replug, and the new line
    // opens the link afresh.
    tLine line(devsim.link());
    ASSERT_TRUE(line.isOpen());
    ASSERT_EQ(line.query("AT+CONFIG=1"), "AT+OK");
    ASSERT_EQ(line.query("AT+SQUAWK=4321"), "AT+OK");
    // After unplug the open line sees a hang-up, the link path is gone, and a new open fails.
    EXPECT_EQ(devsim.command("unplug"), "ok");
    EXPECT_TRUE(line.hungUp());
    EXPECT_FALSE(devsim.linkExists());
    EXPECT_FALSE(tLine(devsim.link()).isOpen());
  }
  EXPECT_EQ(devsim.command("replug"), "ok");
  EXPECT_TRUE(devsim.linkExists());
  tLine line(devsim.link());
  ASSERT_TRUE(line.isOpen());
  // Power came back: run mode again, the stored settings kept.
  EXPECT_EQ(line.query("AT+CONFIG?"), "AT+CONFIG=0");
  EXPECT_EQ(line.query("AT+SQUAWK?"), "AT+SQUAWK=4321");

  // stop returns the process's exit status; a clean stop gives 0 and removes the link.
  EXPECT_EQ(devsim.stop(), 0);
  EXPECT_FALSE(devsim.linkExists());
}

TEST(Devsim, StrictBaudGarblesBothWaysWhileTheRatesDiffer) {
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "1", "--bytes-per-second", "20000"},
                        kTraffic);
  ASSERT_TRUE(devsim.started());
  // The line starts at 115200 while run mode talks at the rate picked by --run-baud 1.
  tLine line(devsim.link(), B115200);
  ASSERT_TRUE(line.isOpen());
  // Run mode at 921600: at 115200 the traffic arrives as noise, never as text.
  EXPECT_TRUE(line.receiveUntil([](const std::string& r) { return r.size() >= 512; }));
  for (const char c : line.received()) {
    ASSERT_NE(static_cast<unsigned char>(c) & 0x80, 0u) << "clean byte at the wrong rate";
  }
  // Nor does the device understand a command sent at the wrong rate.
  line.sendLine("AT+CONFIG=1");
  // The transcript must record the command as received but garbled, so the device ignores it.
  EXPECT_TRUE(transcriptShows(devsim, [](const nlohmann::json& entry) {
    return entry.value("dir", "") == "rx" && entry.value("garbled", false) &&
           entry.value("text", "") == "AT+CONFIG=1\r\n";
  }));

  // At the run-mode rate the log arrives as text and commands are understood.
  line.setSpeed(B921600);
  EXPECT_TRUE(line.receiveUntil(
      [](const std::string& r) { return r.find(kTraffic) != std::string::npos; }));
  line.sendLine("AT+CONFIG?");
  EXPECT_TRUE(line.receiveUntil(
      [](const std::string& r) { return r.find("AT+CONFIG=0\r\n") != std::string::npos; }));

  // At the right rate it does; configuration mode then talks at 115200 only.
  line.sendLine("AT+CONFIG=1");
  EXPECT_TRUE(line.receiveUntil(
      [](const std::string& r) { return r.find("AT+OK\r\n") != std::string::npos; }));
  // Once AT+OK arrives, configuration mode talks at 115200 only, so the line follows before the
  // next query.
  line.setSpeed(B115200);
  EXPECT_EQ(line.query("AT+CONFIG?"), "AT+CONFIG=1");

  bool garbledIn = false;
  bool garbledOut = false;
  // Each direction needs at least one garbled entry logged with the line at 115200 and the device
  // at 921600; entries that are not objects, that lack a direction or are clean are skipped.
  for (const auto& entry : transcriptLines(devsim)) {
    if (!entry.is_object() || !entry.contains("dir") || !entry.value("garbled", false)) continue;
    const bool wrongRate =
        entry.value("baud", 0) == 115200 && entry.value("device_baud", 0) == 921600;
    garbledIn |= wrongRate && entry["dir"] == "rx";
    garbledOut |= wrongRate && entry["dir"] == "tx";
  }
  EXPECT_TRUE(garbledIn);
  EXPECT_TRUE(garbledOut);
}

TEST(Devsim, BootloaderAnswersSlipRequests) {
  tDevsimProcess devsim({"--serial", "06-000123", "--product-id", "5", "--hardware-id", "9"});
  ASSERT_TRUE(devsim.started());
  tLine line(devsim.link());
  ASSERT_TRUE(line.isOpen());
  // REBOOT_BOOTLOADER answers OK and then announces the bootloader on a line of its own, read with
  // nextLine before the next query.
  EXPECT_EQ(line.query("AT+REBOOT_BOOTLOADER"), "AT+OK");
  EXPECT_EQ(line.nextLine(), "AT+BOOTLOADER_START");
  EXPECT_EQ(line.query("AT+BOOT?"), "AT+BOOT=1");
  // The lock holds the device in the bootloader until AT+LOCK=0 at the end.
  EXPECT_EQ(line.query("AT+LOCK=1"), "AT+OK");

  // Hello: status word, then the 80-byte record with product and hardware id.
  line.send(slipRequest(0, {}));
  tAnswerFrame hello = line.nextFrame();
  ASSERT_TRUE(hello.whole);
  EXPECT_EQ(hello.dir, 1);
  EXPECT_EQ(hello.cmd, 0);
  // 84 bytes: the 4-byte status word and the 80-byte record; product id 5 and hardware id 9 from
  // the options sit at byte offsets 24 and 28.
  ASSERT_EQ(hello.data.size(), 84u);
  EXPECT_EQ(le32(hello.data, 0), 0u);
  EXPECT_EQ(le32(hello.data, 4), 4u);  // protocol id
  EXPECT_EQ(le32(hello.data, 24), 5u);
  EXPECT_EQ(le32(hello.data, 28), 9u);

  struct Case {
    const char* name;
    std::string request;
    uint8_t cmd;
    uint32_t status;
    std::vector<uint32_t> record;  // the hardware record's words after the status, CRC last
  };
  // Payload of two little-endian words, 0 and 1000, sent with command 6 to read the record.
  std::vector<uint8_t> offsetAndMax;
  putLe32(offsetAndMax, 0);
  putLe32(offsetAndMax, 1000);
  std::vector<uint8_t> majorMinor;
  // Five words for command 7; the record read after it shows 3, 1, 4 where it showed 1, 2, 8, the
  // last three values sent.
  for (const uint32_t value : {4u, 12u, 3u, 1u, 4u}) putLe32(majorMinor, value);
  const Case kCases[] = {
      {"record", slipRequest(6, offsetAndMax), 6, 0, {6000123, 1, 2, 8, 0, 101325}},
      {"set major and minor", slipRequest(7, majorMinor), 7, 0, {}},
      {"record after the set", slipRequest(6, offsetAndMax), 6, 0, {6000123, 3, 1, 4, 0}},
      {"bad checksum", slipRequest(0, {1, 2}, 0x1234), 0, 3, {}},
      {"image data before its begin", slipRequest(49, {0, 0, 0, 0, 1}), 49, 2, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    line.send(c.request);
    const tAnswerFrame answer = line.nextFrame();
    ASSERT_TRUE(answer.whole);
    EXPECT_EQ(answer.dir, 1);
    EXPECT_EQ(answer.cmd, c.cmd);
    EXPECT_EQ(le32(answer.data, 0), c.status);
    // Cases with an empty record check only the status word.
    if (c.record.empty()) continue;
    // Status word, listed words and CRC word: for the first case 4 + 4 × 7 = 32 bytes.
    ASSERT_EQ(answer.data.size(), 4 + 4 * (c.record.size() + 1));
    for (size_t i = 0; i < c.record.size(); ++i) {
      EXPECT_EQ(le32(answer.data, 4 + 4 * i), c.record[i]) << "word " << i;
    }
    // The CRC covers only the record words, not the status word before them nor the CRC word
    // itself.
    const std::vector<uint8_t> covered(answer.data.begin() + 4, answer.data.end() - 4);
    EXPECT_EQ(le32(answer.data, answer.data.size() - 4), referenceCrc(covered));
  }

  // Unlocked, it runs the firmware again.
  EXPECT_EQ(line.query("AT+LOCK=0"), "AT+OK");
  EXPECT_EQ(line.query("AT+CONFIG?"), "AT+CONFIG=0");
}

// Up to protocol 3 the hello record ends before the host flag.
TEST(Devsim, HelloRecordLengthFollowsTheProtocol) {
  struct Case {
    const char* protocol;
    size_t dataSize;  // status word and record
  };
  // Protocols 5 and 4 give 84 bytes, protocol 3 four fewer.
  const Case kCases[] = {{"5", 84}, {"4", 84}, {"3", 80}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.protocol);
    tDevsimProcess devsim({"--mode", "boot", "--boot-protocol", c.protocol});
    ASSERT_TRUE(devsim.started());
    tLine line(devsim.link());
    ASSERT_TRUE(line.isOpen());
    line.send(slipRequest(0, {}));
    const tAnswerFrame hello = line.nextFrame();
    ASSERT_TRUE(hello.whole);
    EXPECT_EQ(hello.data.size(), c.dataSize);
    // The word after the status repeats the protocol given on the command line.
    EXPECT_EQ(le32(hello.data, 4), std::stoul(c.protocol));
  }
}

TEST(Devsim, FaultsOnCommandAndTheTranscriptRecordsTheLine) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  tLine line(devsim.link());
  ASSERT_TRUE(line.isOpen());
  // With silence on, the query goes unanswered, but the transcript still shows it arrived; that is
  // awaited before the silence is lifted.
  EXPECT_EQ(devsim.command("silence on"), "ok");
  line.sendLine("AT+CONFIG?");
  EXPECT_TRUE(transcriptShows(devsim, [](const nlohmann::json& entry) {
    return entry.value("dir", "") == "rx" && entry.value("text", "") == "AT+CONFIG?\r\n";
  }));
  EXPECT_EQ(devsim.command("silence off"), "ok");
  // The silenced command is never answered: the next answer is this one's.
  EXPECT_EQ(line.query("AT+BOOT?"), "AT+BOOT=0");

  EXPECT_EQ(devsim.command("delay 300"), "ok");
  EXPECT_EQ(line.query("AT+CONFIG?"), "AT+CONFIG=0");
  EXPECT_EQ(devsim.command("delay 0"), "ok");

  // Input is dropped first, so the 300 bytes counted come from the garbage command alone.
  line.discardInput();
  EXPECT_EQ(devsim.command("garbage 300"), "ok");
  EXPECT_TRUE(line.receiveUntil([](const std::string& r) { return r.size() >= 300; }));

  // An unknown command and a count that is not a number are both refused, and status starts with
  // the current mode.
  EXPECT_EQ(devsim.command("explode").compare(0, 6, "error:"), 0);
  EXPECT_EQ(devsim.command("garbage lots").compare(0, 6, "error:"), 0);
  EXPECT_EQ(devsim.command("status").compare(0, 12, "ok mode=run "), 0);

  bool queryReceived = false;
  bool answerSent = false;
  bool silenceLogged = false;
  for (const auto& entry : transcriptLines(devsim)) {
    // Each transcript entry must be an object with a t field; command events carry the control
    // text in detail, and each line entry was logged at 115200.
    ASSERT_TRUE(entry.is_object());
    ASSERT_TRUE(entry.contains("t"));
    if (entry.value("event", "") == "command") silenceLogged |= entry["detail"] == "silence on";
    if (!entry.contains("dir")) continue;
    EXPECT_EQ(entry.value("baud", 0), 115200);
    queryReceived |= entry["dir"] == "rx" && entry.value("text", "") == "AT+BOOT?\r\n";
    answerSent |= entry["dir"] == "tx" && entry.value("text", "") == "AT+BOOT=0\r\n";
  }
  EXPECT_TRUE(queryReceived);
  EXPECT_TRUE(answerSent);
  EXPECT_TRUE(silenceLogged);
}

TEST(Devsim, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> kCases = {
      {"--run-baud", "3"},
      {"--mode", "sleep"},
      {"--bytes-per-second", "0"},
      {"--traffic", "/nonexistent/traffic.kvl"},
      {"stray"},
  };
  for (const auto& options : kCases) {
    SCOPED_TRACE(options.front());
    // Each option set is invalid, so the process must exit on its own with a non-zero status and
    // leave no link.
    tDevsimProcess devsim(options);
    EXPECT_TRUE(waitUntil([&] { return devsim.exited(); }));
    EXPECT_NE(devsim.stop(), 0);
    EXPECT_FALSE(devsim.linkExists());
  }
}

}  // namespace
