// opus_parse_wav: the header check that opens every convenience conversion.
#include <gtest/gtest.h>
#include <sonvale.h>

#include "conversion_fixture.h"

namespace sonvale_test {
namespace {

using HeaderCheckTest = ConversionTest;

// The record is filled with recognisable values first, so a parser that reset or defaulted any
// other field would be caught.
TEST_F(HeaderCheckTest, ValidHeaderWritesOnlyRateAndChannels) {
  WavSpec spec;
  spec.sampleRate = 44100;
  spec.channels = 2;
  spec.frames = 10;
  OpusEncodeParams params{};
  params.bitrate = 777;
  params.frame_size_ms = 7.5f;
  params.vbr = 9;
  params.application = "untouched";

  EXPECT_EQ(opus_parse_wav(wavFile(spec).c_str(), &params), 0);
  EXPECT_EQ(params.sample_rate, 44100);
  EXPECT_EQ(params.channels, 2);
  EXPECT_EQ(params.bitrate, 777);
  EXPECT_EQ(params.frame_size_ms, 7.5f);
  EXPECT_EQ(params.vbr, 9);
  EXPECT_STREQ(params.application, "untouched");
}

TEST_F(HeaderCheckTest, RateAndChannelsAreTakenAsStated) {
  // The check reads the fields; whether they can be encoded is decided later.
  const std::string path = dir.path("odd.wav");
  // 4000000000 is above the int32_t maximum of 2147483647, so the rate is compared as uint32_t
  // below. 65535 is the largest count the 16-bit channel field can hold.
  writeFile(path, makeHeader(4000000000u, 65535));
  OpusEncodeParams params{};
  EXPECT_EQ(opus_parse_wav(path.c_str(), &params), 0);
  EXPECT_EQ(params.channels, 65535);
  EXPECT_EQ(static_cast<uint32_t>(params.sample_rate), 4000000000u);
}

struct RefusedHeader {
  const char* name;
  std::string bytes;
  int32_t code;
};
// GoogleTest prints the case's name in its messages instead of dumping the raw header bytes.
void PrintTo(const RefusedHeader& c, std::ostream* os) { *os << c.name; }

class HeaderRefusalTest : public ConversionTest,
                          public ::testing::WithParamInterface<RefusedHeader> {};

TEST_P(HeaderRefusalTest, RefusesAndWritesNothing) {
  const std::string path = dir.path("bad.wav");
  writeFile(path, GetParam().bytes);
  OpusEncodeParams params{};
  // -7 can't come from any of these headers by accident, so finding it afterwards shows that a
  // refusal left both fields alone.
  params.sample_rate = -7;
  params.channels = -7;
  EXPECT_EQ(opus_parse_wav(path.c_str(), &params), GetParam().code);
  EXPECT_EQ(params.sample_rate, -7);
  EXPECT_EQ(params.channels, -7);
}

// Takes its own copy of the bytes, so kGood stays intact for the other cases.
std::string withByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

const std::string kGood = makeHeader(16000, 1, 0);

// An 18-byte format chunk moves "data" from byte 36 to byte 38. The header check looks for it at
// 36 and refuses the file, although opus_encode_wav accepts the same layout.
WavSpec longFormatChunk() {
  WavSpec spec;
  spec.fmtChunkSize = 18;
  spec.frames = 100;
  return spec;
}

// Each altered byte falls in a different tag: 0 in "RIFF", 11 in "WAVE", 15 is the space ending
// "fmt ", and 36 starts "data", where 'D' shows that case matters. The 43-byte case is one short
// of the full header.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderRefusalTest,
    ::testing::Values(RefusedHeader{"Empty", "", -2},
                      RefusedHeader{"OneByteShort", kGood.substr(0, 43), -2},
                      RefusedHeader{"BadRiff", withByte(kGood, 0, 'X'), -2},
                      RefusedHeader{"BadWave", withByte(kGood, 11, 'X'), -2},
                      RefusedHeader{"BadFmt", withByte(kGood, 15, '_'), -2},
                      RefusedHeader{"BadData", withByte(kGood, 36, 'D'), -2},
                      RefusedHeader{"FormatChunkLongerThan16", makeWav(longFormatChunk()), -2}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that isn't there gives -1, while one that is there with a bad header gives -2.
TEST_F(HeaderCheckTest, MissingFileIsMinusOne) {
  OpusEncodeParams params{};
  EXPECT_EQ(opus_parse_wav(dir.path("missing.wav").c_str(), &params), -1);
}

TEST_F(HeaderCheckTest, NullArguments) {
  OpusEncodeParams params{};
  // A null path gets the same code as a missing file.
  EXPECT_EQ(opus_parse_wav(nullptr, &params), -1);
  // Without a record the call still answers whether the header is acceptable.
  EXPECT_EQ(opus_parse_wav(wavFile(WavSpec{}).c_str(), nullptr), 0);
}

}  // namespace
}  // namespace sonvale_test
