/*
 * Checks the container reader against bytes written by hand at fixed offsets: header fields of
 * both formats, block lookup and block offsets, and the validator's refusals. handHeader and
 * appendBlock write files directly, so only the comparison at the end of the first test depends on
 * kfwBuild. Each appended block raises the count byte in the header, which the readers use to walk
 * the blocks.
 */
#include "proto/updater_kfw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfw_build.h"

namespace {

using tBytes = std::vector<uint8_t>;

// Writes the value little-endian at offset; the vector must already hold offset+4 bytes, as
// nothing is grown.
void put32(tBytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Headers written out by hand at their documented offsets, apart from the builder.
tBytes handHeader(uint16_t format) {
  // Format 2 inserts the host version at 52 (number at 52, text 56–67), so the ids, count and IV
  // move from 52, 56, 64 and 65 to 68, 72, 80 and 81.
  const bool one = format == kKfwFormat1;
  tBytes bytes(one ? kKfwHeaderSize1 : kKfwHeaderSize2, 0);
  bytes[0] = static_cast<uint8_t>(format);
  bytes[1] = static_cast<uint8_t>(format >> 8);
  put32(bytes, 4, 10203004);
  std::memcpy(&bytes[8], "uc text", 7);
  put32(bytes, 20, 20304);
  put32(bytes, 36, 30405);
  if (!one) {
    put32(bytes, 52, 40506007);
    std::memcpy(&bytes[56], "host twelve!", 12);  // all 12 bytes used: no terminator
  }
  put32(bytes, one ? 52 : 68, 0x11223344);
  put32(bytes, one ? 56 : 72, 0x55667788);
  // The 16 IV bytes end the header, so blocks start at 81 in format 1, as the format-one test
  // checks.
  for (int i = 0; i < 16; ++i) bytes[(one ? 65 : 81) + i] = static_cast<uint8_t>(0xA0 + i);
  return bytes;
}

// A hand-written block appended to a hand-written header (and the count raised).
void appendBlock(tBytes& file, uint32_t type, uint32_t size, uint32_t chunk, uint32_t param0 = 0) {
  const size_t start = file.size();
  // Data bytes are filled with 0x5A; the type, size, chunk size and param0 then take the first 16
  // header bytes, and the rest of the header is zeroed.
  file.resize(start + kKfwBlockHeaderSize + size, 0x5A);
  put32(file, start, type);
  put32(file, start + 4, size);
  put32(file, start + 8, chunk);
  put32(file, start + 12, param0);
  for (size_t i = 16; i < kKfwBlockHeaderSize; ++i) file[start + i] = 0;
  const size_t countOffset = kfwGetFormat(file.data()) == kKfwFormat1 ? 64 : 80;
  // Only the count byte at 64 (format 1) or 80 (format 2) is raised.
  ++file[countOffset];
}

TEST(KfwHeader, FieldsOfBothFormats) {
  for (uint16_t format : {kKfwFormat1, kKfwFormat2}) {
    SCOPED_TRACE(format);
    const tBytes file = handHeader(format);
    EXPECT_EQ(kfwGetFormat(file.data()), format);
    EXPECT_EQ(kfwGetBlockCount(file.data()), 0);
    EXPECT_EQ(kfwGetPrId(file.data()), 0x11223344u);
    EXPECT_EQ(kfwGetHwId(file.data()), 0x55667788u);
    ASSERT_NE(kfwGetIv(file.data()), nullptr);
    EXPECT_EQ(kfwGetIv(file.data())[0], 0xA0);
    EXPECT_EQ(kfwGetIv(file.data())[15], 0xAF);
    // With no blocks, the data start is the end of the header.
    EXPECT_EQ(kfwGetDataStart(file.data()), file.data() + file.size());
    EXPECT_EQ(kfwGetUcVersion(file.data()).version, 10203004u);
    EXPECT_STREQ(kfwGetUcVersion(file.data()).text, "uc text");
    EXPECT_EQ(kfwGetFpgaVersion(file.data()).version, 20304u);
    EXPECT_EQ(kfwGetEspVersion(file.data()).version, 30405u);
    const _tComponentVersion host = kfwGetHostVersion(file.data());
    if (format == kKfwFormat1) {
      EXPECT_EQ(host.version, 0u);
      // Format 1 has no host field, so it reads as version 0 and twelve zero bytes of text.
      EXPECT_EQ(std::string(host.text, sizeof host.text), std::string(12, '\0'));
    } else {
      EXPECT_EQ(host.version, 40506007u);
      // The text fills all 12 bytes with no terminator, so it is compared with an explicit length.
      EXPECT_EQ(std::string(host.text, sizeof host.text), "host twelve!");
    }
    std::string reason;
    EXPECT_TRUE(kfwValidate(file.data(), file.size(), reason)) << reason;
    // The builder writes the same bytes.
    _tKfwBuildSpec spec;
    spec.format = format;
    spec.uc = kfwMakeVersion(10203004, "uc text");
    spec.fpga = kfwMakeVersion(20304, "");
    spec.wifi = kfwMakeVersion(30405, "");
    if (format == kKfwFormat2) spec.host = kfwMakeVersion(40506007, "host twelve!");
    spec.productId = 0x11223344;
    spec.hardwareId = 0x55667788;
    for (int i = 0; i < 16; ++i) spec.iv[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(kfwBuild(spec), file);
  }
}

TEST(KfwHeader, OtherFormatValuesHaveNoBlocks) {
  tBytes file = handHeader(kKfwFormat2);
  appendBlock(file, kKfwBlockDevUc, 16, 16);
  // Any format value other than the two known ones makes the block-related getters return 0, null
  // or -1.
  for (uint16_t format : {uint16_t{0}, uint16_t{3}, uint16_t{0x0201}}) {
    SCOPED_TRACE(format);
    file[0] = static_cast<uint8_t>(format);
    file[1] = static_cast<uint8_t>(format >> 8);
    EXPECT_EQ(kfwGetBlockCount(file.data()), 0);
    EXPECT_EQ(kfwGetDataStart(file.data()), nullptr);
    EXPECT_EQ(kfwGetIv(file.data()), nullptr);
    EXPECT_EQ(kfwGetPrId(file.data()), 0u);
    EXPECT_EQ(kfwGetHwId(file.data()), 0u);
    EXPECT_EQ(kfwFindBlock(file.data(), kKfwBlockDevUc, 0), -1);
    EXPECT_EQ(kfwGetBlock(file.data(), 0), nullptr);
    // The versions are read whatever the format; the host's from offset 52.
    EXPECT_EQ(kfwGetUcVersion(file.data()).version, 10203004u);
    EXPECT_EQ(kfwGetHostVersion(file.data()).version, 40506007u);
  }
}

TEST(KfwBlocks, FindAndGet) {
  tBytes file = handHeader(kKfwFormat2);
  const uint32_t types[] = {8, 7, 3, 3, 1, 2};
  for (uint32_t type : types) appendBlock(file, type, 32, 16);
  const uint8_t* f = file.data();
  EXPECT_EQ(kfwGetBlockCount(f), 6);
  // kfwFindBlock returns the first index at or after start with that type: type 3 from 0 gives 2,
  // from 3 gives 3, and from 4 gives -1.
  EXPECT_EQ(kfwFindBlock(f, 3, 0), 2);
  EXPECT_EQ(kfwFindBlock(f, 3, 3), 3);
  EXPECT_EQ(kfwFindBlock(f, 3, 4), -1);
  EXPECT_EQ(kfwFindBlock(f, 8, 1), -1);  // block 0 has type 8, but lies before the start
  EXPECT_EQ(kfwFindBlock(f, 2, 6), -1);  // start at the count: no walk at all
  EXPECT_EQ(kfwFindBlock(f, 9, 0), -1);
  for (uint8_t i = 0; i < 6; ++i) {
    const uint8_t* block = kfwGetBlock(f, i);
    ASSERT_NE(block, nullptr);
    // Each block takes its header plus 32 data bytes after the format-2 header.
    EXPECT_EQ(block, f + kKfwHeaderSize2 + i * (kKfwBlockHeaderSize + 32));
    EXPECT_EQ(kfwReadBlock(block).type, types[i]);
  }
  EXPECT_EQ(kfwGetBlock(f, 6), nullptr);
}

TEST(KfwBlocks, FormatOneStartsAtAnOddOffsetAndEmptyBlocksTakeOnlyTheirHeader) {
  tBytes file = handHeader(kKfwFormat1);
  appendBlock(file, kKfwBlockFpgaUsercode, 0, 0);
  appendBlock(file, kKfwBlockDevUc, 64, 32, 0xCAFE);
  const uint8_t* f = file.data();
  EXPECT_EQ(kfwGetBlock(f, 0), f + 81);
  // The empty usercode block takes only its 44 header bytes, so block 1 starts at 125 and its data
  // at 81+88.
  EXPECT_EQ(kfwGetBlock(f, 1), f + 81 + 44);
  const _tKfwBlock block = kfwReadBlock(kfwGetBlock(f, 1));
  EXPECT_EQ(block.size, 64u);
  EXPECT_EQ(block.chunkSize, 32u);
  EXPECT_EQ(block.param0, 0xCAFEu);
  EXPECT_EQ(kfwGetBlockData(kfwGetBlock(f, 1)), f + 81 + 88);
  std::string reason;
  EXPECT_TRUE(kfwValidate(f, file.size(), reason)) << reason;
}

TEST(KfwValidate, Table) {
  struct Case {
    const char* name;
    tBytes file;
    const char* reason;  // the start of the refusal; null when accepted
  };
  const tBytes one = handHeader(kKfwFormat1);
  const tBytes two = handHeader(kKfwFormat2);
  auto with = [](tBytes file, uint32_t type, uint32_t size, uint32_t chunk, uint32_t param0 = 0) {
    appendBlock(file, type, size, chunk, param0);
    return file;
  };
  auto cut = [](tBytes file, size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
  };
  auto format = [](tBytes file, uint16_t value) {
    file[0] = static_cast<uint8_t>(value);
    file[1] = static_cast<uint8_t>(value >> 8);
    return file;
  };
  // The boundary for chunk size: largestChunk is accepted and one byte more is refused; a usercode
  // block sent whole is refused at largestChunk+5 bytes.
  const uint32_t largestChunk = (kKfwTransferBufferSize - 48) / 4 - 4;
  const Case kCases[] = {
      {"format 1 without blocks", one, nullptr},
      {"format 2 with a whole image", with(two, kKfwBlockDevUc, 1024, 256), nullptr},
      {"empty file", {}, "ERR: The file is too short"},
      {"one byte", {1}, "ERR: The file is too short"},
      {"format 0", format(two, 0), "ERR: Unknown KFW format 0"},
      {"format 3", format(two, 3), "ERR: Unknown KFW format 3"},
      {"truncated header of format 1", cut(one, 1), "ERR: The file is too short"},
      {"truncated header of format 2", cut(two, 20), "ERR: The file is too short"},
      {"block header past the end", cut(with(two, kKfwBlockDevUc, 0, 0), 44),
       "ERR: Block 0 of 1 starts past the end"},
      {"block data past the end", cut(with(two, kKfwBlockDevUc, 512, 256), 1),
       "ERR: Block 0 (type 7, 512 bytes) runs past the end"},
      {"chunk size 0", with(two, kKfwBlockHostUc, 512, 0), "ERR: Block 0 (type 8) has chunk size 0"},
      {"partial last chunk", with(two, kKfwBlockEspFlash, 1000, 256),
       "ERR: Block 0 (type 3, 1000 bytes) is not a whole number of 256-byte chunks"},
      {"no whole chunk", with(two, kKfwBlockFpgaNvcm0, 100, 256, 100), "ERR: Block 0 (type 4, 100"},
      {"empty image", with(two, kKfwBlockDevUc, 0, 256), "ERR: Block 0 (type 7, 0 bytes)"},
      {"usercode is sent whole", with(two, kKfwBlockFpgaUsercode, 5, 0), nullptr},
      {"NVCM1 without pages is never sent", with(two, kKfwBlockFpgaNvcm1, 0, 0, 0), nullptr},
      {"NVCM1 with pages needs chunks", with(two, kKfwBlockFpgaNvcm1, 0, 0, 16),
       "ERR: Block 0 (type 5) has chunk size 0"},
      {"unknown block types are carried", with(two, 99, 7, 0), nullptr},
      {"largest chunk that fits", with(two, kKfwBlockDevUc, largestChunk, largestChunk), nullptr},
      {"chunk too large for the transfer buffer",
       with(two, kKfwBlockDevUc, largestChunk + 1, largestChunk + 1), "ERR: Block 0 (type 7) has chunks of"},
      {"usercode too large", with(two, kKfwBlockFpgaUsercode, largestChunk + 5, 0),
       "ERR: Block 0 (FPGA usercode"},
      {"second block refused", with(with(two, kKfwBlockDevUc, 256, 256), kKfwBlockEspRam, 10, 0),
       "ERR: Block 1 (type 1) has chunk size 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Preset to "stale" so that accepted cases prove the validator clears the reason to empty.
    std::string reason = "stale";
    // An empty file is passed as a null pointer with size 0.
    const bool valid = kfwValidate(c.file.empty() ? nullptr : c.file.data(), c.file.size(), reason);
    if (c.reason == nullptr) {
      EXPECT_TRUE(valid) << reason;
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_FALSE(valid);
      // Only the start of the reason is compared, so the expected text may stop before the
      // variable details.
      EXPECT_EQ(reason.compare(0, std::strlen(c.reason), c.reason), 0) << reason;
    }
  }
}

TEST(KfwValidate, BlockSizesNearTheTopOfTheRangeDoNotWrap) {
  tBytes file = handHeader(kKfwFormat2);
  appendBlock(file, kKfwBlockDevUc, 16, 16);
  // Start plus 0xFFFFFFF0 exceeds 32 bits; the validator must still report the block as running
  // past the end rather than accept it.
  put32(file, kKfwHeaderSize2 + 4, 0xFFFFFFF0);  // size
  std::string reason;
  EXPECT_FALSE(kfwValidate(file.data(), file.size(), reason));
  EXPECT_NE(reason.find("runs past the end"), std::string::npos) << reason;
}

}  // namespace
