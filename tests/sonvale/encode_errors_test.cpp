// The error table of the conversions: codes, messages, and what the record holds after each.
#include <gtest/gtest.h>
#include <sonvale.h>

#include <cstring>

#include "conversion_fixture.h"

namespace sonvale_test {
namespace {

using EncodeErrorTest = ConversionTest;

// Only the code and message may be set after the input cannot be opened or is too short.
void expectOnlyCodeAndMessage(const OpusEncodeResult& r) {
  // The code and message are left to the caller. With a record from dirtyResult(), each zero here
  // shows that the field was really cleared.
  EXPECT_EQ(r.success, 0);
  EXPECT_EQ(r.input_size, 0u);
  EXPECT_EQ(r.output_size, 0u);
  EXPECT_EQ(r.encode_time_ms, 0.0);
  EXPECT_EQ(r.actual_bitrate, 0);
  EXPECT_EQ(r.compression_ratio, 0.0f);
}

// Every byte is non-zero, so a field that is not cleared stands out: a four-byte integer would
// read 1515870810.
OpusEncodeResult dirtyResult() {
  OpusEncodeResult r;
  std::memset(&r, 0x5A, sizeof r);  // proves the record is cleared first
  return r;
}

// The parameters are valid and the folder exists, so the missing file is the only possible cause
// of the -1.
TEST_F(EncodeErrorTest, MissingInput) {
  const std::string missing = dir.path("missing.wav");
  const auto params = paramsFor(WavSpec{});
  OpusEncodeResult r = dirtyResult();
  EXPECT_EQ(opus_encode_wav(missing.c_str(), dir.path("out.opus").c_str(), &params, &r), -1);
  EXPECT_EQ(r.error_code, -1);
  EXPECT_EQ(std::string(r.error_message), "Cannot open input file: " + missing);
  expectOnlyCodeAndMessage(r);
}

TEST_F(EncodeErrorTest, ShortInput) {
  const std::string path = dir.path("short.wav");
  // One byte less than the 44-byte header, the longest input that still counts as too short.
  writeFile(path, makeHeader(16000, 1).substr(0, 43));
  const auto params = paramsFor(WavSpec{});
  OpusEncodeResult r = dirtyResult();
  EXPECT_EQ(opus_encode_wav(path.c_str(), dir.path("out.opus").c_str(), &params, &r), -2);
  EXPECT_STREQ(r.error_message, "Invalid WAV header");
  expectOnlyCodeAndMessage(r);
}

// Creation failures: -3 with libopusenc's text (or ours where we refuse first), the input
// size known, nothing else.
struct CreationFailure {
  const char* name;
  int32_t sampleRate;
  int32_t channels;
  bool outputInMissingFolder;
  const char* message;
};
// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const CreationFailure& c, std::ostream* os) { *os << c.name; }

class CreationFailureTest : public ConversionTest,
                            public ::testing::WithParamInterface<CreationFailure> {};

TEST_P(CreationFailureTest, IsMinusThreeWithMessage) {
  const CreationFailure& c = GetParam();
  WavSpec spec;
  spec.frames = 100;
  const std::string input = wavFile(spec);
  const std::string output = c.outputInMissingFolder ? dir.path("no/such/dir/out.opus")
                                                     : dir.path("out.opus");
  // The WAV stays valid and only the parameters change, so the input opens normally and the
  // failure comes from creating the encoder.
  OpusEncodeParams params = paramsFor(spec);
  params.sample_rate = c.sampleRate;
  params.channels = c.channels;
  OpusEncodeResult r = dirtyResult();

  EXPECT_EQ(opus_encode_wav(input.c_str(), output.c_str(), &params, &r), -3);
  EXPECT_EQ(r.error_code, -3);
  EXPECT_STREQ(r.error_message, c.message);
  // A 44-byte header plus 100 mono frames of two bytes each. The size is known because the input
  // was opened before the encoder was refused.
  EXPECT_EQ(r.input_size, 44u + 200u);
  EXPECT_EQ(r.output_size, 0u);
  EXPECT_EQ(r.success, 0);
  EXPECT_FALSE(std::filesystem::exists(output)) << "a refused encoder must not create the file";
}

constexpr const char* kBadArgument = "Failed to create encoder: invalid argument";

// The buffer has room for the longest int32_t, 11 characters with its sign, and the text is copied
// into the returned string.
std::string rateMessage(int32_t rate) {
  char text[128];
  std::snprintf(text, sizeof text,
                "Failed to create encoder: unsupported sample rate %d Hz (1000 to 768000 Hz accepted)",
                rate);
  return text;
}

// The lambda turns each name into a test name suffix, so names must be unique and free of spaces
// or punctuation. The 65535 case is the largest channel count a 16-bit WAV field can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreationFailureTest,
    ::testing::Values(
        CreationFailure{"ThreeChannels", 16000, 3, false,
                        "Failed to create encoder: request not implemented"},
        CreationFailure{"ZeroChannels", 16000, 0, false, kBadArgument},
        CreationFailure{"MaxChannels", 16000, 65535, false, kBadArgument},
        CreationFailure{"OutputInMissingFolder", 16000, 1, true,
                        "Failed to create encoder: cannot open file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncodeErrorTest, SampleRatesOutsideTheSafeRangeAreRefused) {
  WavSpec spec;
  spec.frames = 100;
  const std::string input = wavFile(spec);
  // The list is 64-bit so that 4000000000 fits. Cast through uint32_t to int32_t it becomes
  // -294967296, and that negative number is what the message must show.
  for (int64_t rate : {0LL, 1LL, 999LL, 768001LL, 2147483647LL, 4000000000LL}) {
    SCOPED_TRACE(rate);
    OpusEncodeParams params = paramsFor(spec);
    params.sample_rate = static_cast<int32_t>(static_cast<uint32_t>(rate));
    OpusEncodeResult r;
    EXPECT_EQ(opus_encode_wav(input.c_str(), dir.path("out.opus").c_str(), &params, &r), -3);
    EXPECT_EQ(std::string(r.error_message), rateMessage(params.sample_rate));
  }
  // Both limits are inclusive: 999 and 768001 are refused above, while 1000 and 768000 must
  // encode.
  for (int32_t rate : {1000, 768000}) {
    SCOPED_TRACE(rate);
    OpusEncodeParams params = paramsFor(spec);
    params.sample_rate = rate;
    OpusEncodeResult r;
    EXPECT_EQ(opus_encode_wav(input.c_str(), dir.path("out.opus").c_str(), &params, &r), 0);
  }
}

TEST_F(EncodeErrorTest, LongPathMessageStaysInsideItsField) {
  // 4000 characters: far beyond PATH_MAX's single component limit and the 256-byte field.
  const std::string longPath = dir.path(std::string(4000 - dir.root().string().size() - 1, 'a'));
  const auto params = paramsFor(WavSpec{});
  OpusEncodeResult r;
  std::memset(&r, 0x5A, sizeof r);
  EXPECT_EQ(opus_encode_wav(longPath.c_str(), dir.path("out.opus").c_str(), &params, &r), -1);
  // The field holds 256 bytes, one of them for the terminator. The 24-character prefix therefore
  // leaves room for 231 characters of the path.
  EXPECT_EQ(std::strlen(r.error_message), 255u);
  EXPECT_EQ(std::string(r.error_message), ("Cannot open input file: " + longPath).substr(0, 255));
  EXPECT_EQ(opus_parse_wav(longPath.c_str(), nullptr), -1);
  EXPECT_EQ(opus_convert_simple(longPath.c_str(), longPath.c_str(), 0), -1);

  const std::string input = wavFile(WavSpec{});
  // Here the input is valid and the long path is the output, so the failure moves from -1 to -3
  // and the message no longer contains the path.
  EXPECT_EQ(opus_encode_wav(input.c_str(), longPath.c_str(), &params, &r), -3);
  EXPECT_STREQ(r.error_message, "Failed to create encoder: cannot open file");
}

TEST_F(EncodeErrorTest, NullArgumentsGiveCodesNotCrashes) {
  const std::string input = wavFile(WavSpec{});
  const std::string output = dir.path("out.opus");
  const auto params = paramsFor(WavSpec{});
  OpusEncodeResult r;

  // The input is checked first: a null input gives -1, and with a good input a null output or null
  // parameters give -3.
  EXPECT_EQ(opus_encode_wav(nullptr, output.c_str(), &params, &r), -1);
  EXPECT_STREQ(r.error_message, "Cannot open input file: (null)");
  EXPECT_EQ(opus_encode_wav(input.c_str(), nullptr, &params, &r), -3);
  EXPECT_STREQ(r.error_message, "Failed to create encoder: cannot open file");
  EXPECT_EQ(opus_encode_wav(input.c_str(), output.c_str(), nullptr, &r), -3);
  EXPECT_EQ(opus_encode_wav(input.c_str(), output.c_str(), nullptr, nullptr), -3);
  EXPECT_EQ(opus_convert_simple(nullptr, output.c_str(), 0), -1);
  EXPECT_EQ(opus_convert_simple(input.c_str(), nullptr, 0), -3);
  // Nearly everything is null here, and the input still decides the code.
  EXPECT_EQ(opus_convert_advanced(nullptr, nullptr, 0, 20, 1, 0, nullptr, nullptr, nullptr, nullptr), -1);

  // Without a record the encoding still happens; without an application name it is "auto".
  OpusEncodeParams noApplication = params;
  noApplication.application = nullptr;
  EXPECT_EQ(opus_encode_wav(input.c_str(), output.c_str(), &noApplication, nullptr), 0);
  EXPECT_TRUE(parseOggOpus(readFile(output)).has_value());
}

TEST_F(EncodeErrorTest, RandomAndTruncatedInputsGiveCodes) {
  WavSpec spec;
  spec.frames = 2000;
  const std::string whole = makeWav(spec);
  // A fixed seed makes the random bytes the same on every run, so a failure can be repeated. The
  // sequence continues from one length to the next.
  uint32_t seed = 7;
  // The whole file is 4044 bytes, so even 4000 cuts it. Lengths 43 and 44 sit on either side of a
  // complete header, and 45 leaves half a sample.
  for (std::size_t length : {0u, 1u, 43u, 44u, 45u, 46u, 1001u, 4000u}) {
    SCOPED_TRACE(length);
    std::string bytes = whole.substr(0, length);
    const std::string truncated = dir.path("t.wav");
    writeFile(truncated, bytes);
    const int32_t code = opus_convert_simple(truncated.c_str(), dir.path("t.opus").c_str(), 0);
    // A complete header is enough: at 44 bytes there are no samples at all, and the conversion
    // still succeeds.
    EXPECT_EQ(code, length < 44 ? -2 : 0);

    // Unsigned arithmetic wraps by definition, and the shift keeps the top eight bits of each new
    // value.
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::string random = dir.path("r.wav");
    writeFile(random, bytes);
    EXPECT_EQ(opus_convert_simple(random.c_str(), dir.path("r.opus").c_str(), 0), -2);

    // Encoded directly, the random header's format decides: encodable or refused.
    OpusEncodeParams params = paramsFor(spec);
    if (length >= 44) {
      // The channel count is little-endian at offset 22, so bytes 2 and 0 give 2. The casts to
      // uint8_t stop bytes of 0x80 and above from being sign-extended.
      params.channels = static_cast<uint8_t>(bytes[22]) | static_cast<uint8_t>(bytes[23]) << 8;
      std::memcpy(&params.sample_rate, bytes.data() + 24, 4);
    }
    OpusEncodeResult r;
    const int32_t direct = opus_encode_wav(random.c_str(), dir.path("r.opus").c_str(), &params, &r);
    // The result depends on the random header, but -1 is excluded because the file exists and can
    // be opened.
    EXPECT_TRUE(direct == 0 || direct == -2 || direct == -3) << direct;
    EXPECT_LT(std::strlen(r.error_message), 256u);
  }
}

}  // namespace
}  // namespace sonvale_test
