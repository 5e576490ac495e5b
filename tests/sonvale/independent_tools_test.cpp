// Our output as other programs see it: opusinfo (opus-tools) validates the stream and shows
// its header and comments, opusdec decodes it back.
#include <gtest/gtest.h>
#include <sonvale.h>

#include <filesystem>

#include "conversion_fixture.h"
#include "external_tools.h"

namespace sonvale_test {
namespace {

class IndependentToolsTest : public ConversionTest {
 protected:
  // A missing tool fails the test instead of skipping it, and the fatal assertion keeps the test
  // body from running without the tool.
  void SetUp() override {
    for (const char* tool : {"opusinfo", "opusdec"}) {
      ASSERT_TRUE(toolAvailable(tool)) << tool << " is missing: apt-get install opus-tools";
    }
  }
};

// A bitrate of 0 leaves the choice to the converter; bitrateComment is then the default expected
// for that channel count, 32000 bps for mono and 64000 bps for stereo.
struct ToolCase {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  int32_t bitrate;
  const char* bitrateComment;
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolCheckTest : public IndependentToolsTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolCheckTest, OpusinfoAcceptsAndOpusdecRestoresTheDuration) {
  const ToolCase& c = GetParam();
  WavSpec spec;
  spec.sampleRate = c.rate;
  spec.channels = c.channels;
  // The product is even for all the rates used, so nothing is rounded: 44100 Hz gives exactly
  // 66150 frames. The fixed playback length checked below depends on this duration.
  spec.frames = c.rate * 3 / 2;  // 1.5 s
  const std::string out = dir.path("out.opus");
  ASSERT_EQ(opus_convert_simple(wavFile(spec).c_str(), out.c_str(), c.bitrate), 0);

  const CommandResult info = runTool("opusinfo", {out});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  // Warnings are looked for in the text as well, so a zero exit code alone doesn't pass.
  EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Encoded with libopus 1.5.2, libopusenc 0.2.1"), std::string::npos)
      << info.output;
  // These strings follow opusinfo's own layout, down to the run of spaces after "Packet
  // duration:".
  for (const std::string& expected :
       {std::string("ENCODER=sonvale"), "OPUS_BITRATE=" + std::string(c.bitrateComment),
        std::string("OPUS_FRAME_SIZE=20.0 ms"), "Channels: " + std::to_string(c.channels),
        "Original sample rate: " + std::to_string(c.rate) + " Hz",
        std::string("Packet duration:   20.0ms (max)"),
        std::string("Playback length: 0m:01.500s")}) {
    EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;
  }

  // Decoded at the input's own rate, the audio lasts as long as the input within one frame.
  const std::string raw = dir.path("decoded.raw");
  const CommandResult dec =
      runTool("opusdec", {"--quiet", "--rate", std::to_string(c.rate), out, raw});
  ASSERT_EQ(dec.exitCode, 0) << dec.output;
  // The raw output is counted as bare 16-bit samples, two bytes per channel: 1.5 s of 48 kHz
  // stereo is 72000 frames, or 288000 bytes.
  const auto decodedFrames =
      static_cast<int64_t>(std::filesystem::file_size(raw) / (2u * c.channels));
  // A fiftieth of the rate is one 20 ms frame: 320 samples at 16 kHz, 882 at 44.1 kHz. Both counts
  // are made signed first, since the decoded audio may be shorter and an unsigned difference would
  // wrap.
  EXPECT_LE(std::llabs(decodedFrames - static_cast<int64_t>(spec.frames)),
            static_cast<int64_t>(c.rate / 50));
}

// 44.1 kHz is not a rate Opus codes natively, so that case also covers resampling, and it is the
// one with an explicit bitrate.
INSTANTIATE_TEST_SUITE_P(Cases, ToolCheckTest,
                         ::testing::Values(ToolCase{"Mono16k", 16000, 1, 0, "32000 bps"},
                                           ToolCase{"Stereo48k", 48000, 2, 0, "64000 bps"},
                                           ToolCase{"Mono44k1", 44100, 1, 48000, "48000 bps"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndependentToolsTest, HeaderOnlyOutputIsAValidStream) {
  const std::string wav = dir.path("empty.wav");
  writeFile(wav, makeHeader(48000, 1));
  const std::string out = dir.path("empty.opus");
  ASSERT_EQ(opus_convert_simple(wav.c_str(), out.c_str(), 0), 0);
  const CommandResult info = runTool("opusinfo", {out});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("ENCODER=sonvale"), std::string::npos) << info.output;
  // Even without a single sample, the stream has to be closed properly for opusinfo to report its
  // end.
  EXPECT_NE(info.output.find("Logical stream 1 ended"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace sonvale_test
