// Runs the built kfwtool: containers it builds, read back by its info command through the
// updater's own reader, and the reader's refusals.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/temp_dir.h"
#include "proto/updater_kfw.h"

namespace {

// status stays -1 when the pipe does not open or the tool did not exit normally.
struct tResult {
  int status = -1;
  std::string output;
};

// A tool that hangs ends with status 124 after this, far beyond any run on a loaded machine.
constexpr int kDeadlineSeconds = 60;

// Runs the tool through a shell under timeout with stderr merged into output, and reads the pipe
// to its end before pclose gives the exit status.
tResult kfwtool(const std::string& arguments) {
  tResult result;
  const std::string command =
      "timeout " + std::to_string(kDeadlineSeconds) + " " + KFWTOOL_PATH + " " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(Kfwtool, BuildsWhatInfoReadsBack) {
  nTestFiles::tTempDir dir;
  const std::string file = (dir / "all.kfw").string();
  const std::string data = dir.write("image.bin", std::string(512, '\x42')).string();
  const tResult built = kfwtool(
      "build -o " + file +
      " --product-id 7 --hardware-id 9 --iv 00112233445566778899aabbccddeeff"
      " --uc-version 10203005:new-uC --host-version 20000001:host --fpga-version 10204"
      " --component host:2:128 --component uc --component wifi:4:64 --component fpga:2:32"
      " --block type=7,chunk=128,data=" + data + ",p0=0x08004000,pblock=000102030405060708090a0b0c0d0e0f"
      " --block type=42,size=3");
  ASSERT_EQ(built.status, 0) << built.output;
  const tResult info = kfwtool("info " + file);
  ASSERT_EQ(info.status, 0) << info.output;
  const auto json = nlohmann::json::parse(info.output);
  EXPECT_EQ(json["format"], 2);
  EXPECT_EQ(json["product_id"], 7);
  EXPECT_EQ(json["hardware_id"], 9);
  EXPECT_EQ(json["iv"], "00112233445566778899aabbccddeeff");
  EXPECT_EQ(json["versions"]["uc"]["shown"], "1.2.3.5");
  EXPECT_EQ(json["versions"]["uc"]["text"], "new-uC");
  EXPECT_EQ(json["versions"]["host"]["version"], 20000001);
  EXPECT_EQ(json["versions"]["fpga"]["shown"], "1.2.4");
  EXPECT_EQ(json["components"], nlohmann::json({"host", "uc", "wifi", "fpga"}));
  const auto& blocks = json["blocks"];
  // host, uc, four WIFI partitions, three FPGA blocks, then the two given one by one
  ASSERT_EQ(blocks.size(), 11u);
  EXPECT_EQ(blocks[0]["type"], kKfwBlockHostUc);
  EXPECT_EQ(blocks[0]["version"], 20000001);
  // The first block starts right after the format 2 header, and its data right after the block
  // header.
  EXPECT_EQ(blocks[0]["offset"], kKfwHeaderSize2);
  EXPECT_EQ(blocks[0]["data_offset"], kKfwHeaderSize2 + kKfwBlockHeaderSize);
  // host:2:128 gives two 128-byte chunks, hence size 256 and chunk_size 128; the uc block starts
  // right after those 256 data bytes.
  EXPECT_EQ(blocks[0]["size"], 256);
  EXPECT_EQ(blocks[0]["chunk_size"], 128);
  EXPECT_EQ(blocks[1]["offset"], kKfwHeaderSize2 + kKfwBlockHeaderSize + 256);
  EXPECT_EQ(blocks[2]["name"], "wifi ram");
  // blocks[9] is the type 7 block: its size is the 512-byte data file, p0 appears as params[0] and
  // pblock as param_block.
  EXPECT_EQ(blocks[9]["size"], 512);
  EXPECT_EQ(blocks[9]["params"][0], 0x08004000);
  EXPECT_EQ(blocks[9]["param_block"], "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(blocks[10]["type"], 42);
  // Given by size alone, type 42 carries no version, reported as null.
  EXPECT_EQ(blocks[10]["version"], nullptr);
}

TEST(Kfwtool, FormatOneHasNoHostVersion) {
  nTestFiles::tTempDir dir;
  const std::string file = (dir / "one.kfw").string();
  ASSERT_EQ(kfwtool("build -o " + file + " --format 1 --component uc:1:16").status, 0);
  const tResult info = kfwtool("info " + file);
  ASSERT_EQ(info.status, 0) << info.output;
  const auto json = nlohmann::json::parse(info.output);
  EXPECT_EQ(json["format"], 1);
  EXPECT_FALSE(json["versions"].contains("host"));
  // Format 1 has its own header size, and the first block starts right after it.
  EXPECT_EQ(json["blocks"][0]["offset"], kKfwHeaderSize1);
}

TEST(Kfwtool, RefusalsAreTheReadersReason) {
  struct Case {
    const char* name;
    std::string arguments;
    const char* output;
  };
  const Case kCases[] = {
      {"format 3", "--format 3 --component uc", "ERR: Unknown KFW format 3\n"},
      {"partial chunk", "--block type=8,chunk=256,size=1000",
       "ERR: Block 0 (type 8, 1000 bytes) is not a whole number of 256-byte chunks\n"},
      {"chunk size 0", "--block type=3,size=64", "ERR: Block 0 (type 3) has chunk size 0\n"},
  };
  nTestFiles::tTempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir / "bad.kfw").string();
    // build accepts each of these, and only info's reader refuses them, with status 1 and its
    // message as the whole output.
    ASSERT_EQ(kfwtool("build -o " + file + " " + c.arguments).status, 0);
    const tResult info = kfwtool("info " + file);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.output, c.output);
  }
  // An empty file is refused before any header field is read.
  const std::string empty = dir.write("empty.kfw", "").string();
  EXPECT_EQ(kfwtool("info " + empty).output, "ERR: The file is too short for a KFW header (0 bytes)\n");
  EXPECT_EQ(kfwtool("info " + (dir / "missing.kfw").string()).status, 1);
  // Usage errors, a bad build option or an unknown command, end with status 2, not 1.
  EXPECT_EQ(kfwtool("build --block chunk=3 -o x").status, 2);
  EXPECT_EQ(kfwtool("frobnicate").status, 2);
}

// Whatever the input, the tool ends with the reason it could not take it. It reads no
// further than one byte past the largest container, so an input that never ends is refused
// at that limit; a pipe is read as a file.
TEST(Kfwtool, UnreadableInputsSayWhy) {
  nTestFiles::tTempDir dir;
  const std::string folder = (dir / "folder.kfw").string();
  std::filesystem::create_directory(folder);
  const std::string fifo = (dir / "fifo.kfw").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: no disk space, and no reading at all for the larger one.
  const std::string largest = (dir / "largest.kfw").string();
  const std::string larger = (dir / "larger.kfw").string();
  // resize_file makes sparse files of exactly the maximum size and of one byte more.
  std::filesystem::resize_file(dir.write("largest.kfw", ""), kKfwMaxFileSize);
  std::filesystem::resize_file(dir.write("larger.kfw", ""), kKfwMaxFileSize + 1);
  const std::string tooLarge =
      " is too large for a KFW container (more than " + std::to_string(kKfwMaxFileSize) + " bytes)\n";
  const std::string missing = (dir / "missing.kfw").string();
  struct Case {
    const char* name;
    std::string path;
    std::string output;
  };
  // The file of exactly the limit is read as all zeros and fails only as format 0, while the
  // larger one is refused for its size.
  const Case kCases[] = {
      {"a folder", folder, "ERR: Could not read " + folder + ": Is a directory\n"},
      {"a missing file", missing, "ERR: Could not read " + missing + ": No such file or directory\n"},
      {"a FIFO without a writer", fifo, "ERR: The file is too short for a KFW header (0 bytes)\n"},
      {"an input that never ends", "/dev/zero", "ERR: /dev/zero" + tooLarge},
      {"a file larger than a container may be", larger, "ERR: " + larger + tooLarge},
      {"a file as large as a container may be", largest, "ERR: Unknown KFW format 0\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const tResult info = kfwtool("info " + c.path);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.output, c.output);
  }

  const std::string file = (dir / "uc.kfw").string();
  ASSERT_EQ(kfwtool("build -o " + file + " --component uc").status, 0);
  // Input fed by shell redirection and read through /dev/stdin must give the same output as the
  // file read by path.
  const tResult piped = kfwtool("info /dev/stdin < " + file);
  EXPECT_EQ(piped.status, 0) << piped.output;
  EXPECT_EQ(piped.output, kfwtool("info " + file).output);
  // A folder given as build data is a usage error, reported with the tool's own prefix instead of
  // ERR:.
  const tResult data = kfwtool("build -o " + file + " --block type=7,data=" + folder);
  EXPECT_EQ(data.status, 2);
  EXPECT_EQ(data.output, "kfwtool: Could not read " + folder + ": Is a directory\n");
}

}  // namespace
