// What a successful conversion writes: comments, frame sizes, signal hints, the samples taken,
// and the measurements reported.
#include <gtest/gtest.h>
#include <opus.h>
#include <sonvale.h>

#include <cmath>

#include "conversion_fixture.h"

namespace sonvale_test {
namespace {

using EncodedOutputTest = ConversionTest;

// The first audio packet's duration in 48 kHz samples: the frame size the encoder ran with.
int firstPacketSamples(const OggOpusFile& file) {
  if (file.audioPackets.empty()) return -1;
  const std::string& p = file.audioPackets.front();
  return opus_packet_get_nb_samples(reinterpret_cast<const unsigned char*>(p.data()),
                                    static_cast<opus_int32>(p.size()), 48000);
}

TEST_F(EncodedOutputTest, SimpleConversionWritesCommentsAndDefaults) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    int32_t bitrate;
    const char* expectedBitrate;
  };
  for (const Case& c : {Case{1, 16000, 0, "32000 bps"}, Case{1, 16000, -5, "32000 bps"},
                        Case{2, 48000, 0, "64000 bps"}, Case{1, 16000, 24000, "24000 bps"}}) {
    SCOPED_TRACE(c.expectedBitrate);
    WavSpec spec;
    spec.channels = c.channels;
    spec.sampleRate = c.rate;
    spec.frames = c.rate / 2;
    const std::string out = dir.path("out.opus");
    ASSERT_EQ(opus_convert_simple(wavFile(spec).c_str(), out.c_str(), c.bitrate), 0);

    const OggOpusFile file = parsed(out);
    EXPECT_EQ(file.channels, c.channels);
    EXPECT_EQ(file.inputSampleRate, c.rate);
    EXPECT_EQ(file.comment("ENCODER"), "sonvale");
    EXPECT_EQ(file.comment("OPUS_BITRATE"), c.expectedBitrate);
    EXPECT_EQ(file.comment("OPUS_FRAME_SIZE"), "20.0 ms");
    EXPECT_EQ(firstPacketSamples(file), 960);
    EXPECT_TRUE(file.endOfStream);
  }
}

struct FrameSizeCase {
  const char* name;
  float requestedMs;
  const char* comment;
  int samplesAt48k;
};
void PrintTo(const FrameSizeCase& c, std::ostream* os) { *os << c.name; }

class FrameSizeTest : public ConversionTest, public ::testing::WithParamInterface<FrameSizeCase> {};

TEST_P(FrameSizeTest, CommentShowsRequestAndEncoderUsesKnownSizesOnly) {
  WavSpec spec;
  spec.frames = 8000;
  const std::string out = dir.path("out.opus");
  double timeMs = -1;
  uint64_t size = 0;
  int32_t bitrate = 0;
  float ratio = 0;
  ASSERT_EQ(opus_convert_advanced(wavFile(spec).c_str(), out.c_str(), 32000, GetParam().requestedMs,
                                  1, 0, &timeMs, &size, &bitrate, &ratio),
            0);
  const OggOpusFile file = parsed(out);
  EXPECT_EQ(file.comment("OPUS_FRAME_SIZE"), GetParam().comment);
  EXPECT_EQ(firstPacketSamples(file), GetParam().samplesAt48k);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSizeTest,
    ::testing::Values(FrameSizeCase{"Ms2_5", 2.5f, "2.5 ms", 120},
                      FrameSizeCase{"Ms5", 5.0f, "5.0 ms", 240},
                      FrameSizeCase{"Ms10", 10.0f, "10.0 ms", 480},
                      FrameSizeCase{"Ms20", 20.0f, "20.0 ms", 960},
                      FrameSizeCase{"Ms40", 40.0f, "40.0 ms", 1920},
                      FrameSizeCase{"Ms60", 60.0f, "60.0 ms", 2880},
                      FrameSizeCase{"Ms30FallsBackTo20", 30.0f, "30.0 ms", 960},
                      FrameSizeCase{"NearlyTwentyIsNotTwenty", 19.99f, "20.0 ms", 960},
                      FrameSizeCase{"ZeroFallsBackTo20", 0.0f, "0.0 ms", 960}),
    [](const auto& info) { return std::string(info.param.name); });

// Opus's coding mode from a packet's first byte: SILK-only configs 0-11, hybrid 12-15, CELT 16-31.
enum class Mode { Silk, Hybrid, Celt };
Mode modeOf(const std::string& packet) {
  const int config = static_cast<unsigned char>(packet[0]) >> 3;
  return config < 12 ? Mode::Silk : config < 16 ? Mode::Hybrid : Mode::Celt;
}

std::vector<std::string> packetsFor(const std::string& wav, int32_t appType, const TempDir& dir) {
  const std::string out = dir.path("app" + std::to_string(appType) + ".opus");
  EXPECT_EQ(opus_convert_advanced(wav.c_str(), out.c_str(), 12000, 20, 1, appType, nullptr,
                                  nullptr, nullptr, nullptr),
            0);
  return parseOggOpus(readFile(out)).value_or(OggOpusFile{}).audioPackets;
}

TEST_F(EncodedOutputTest, ApplicationTypeSelectsTheSignalHint) {
  // libopus's own analysis takes the mono 16 kHz tone for speech and the stereo 48 kHz one
  // for music, so "auto" can be told apart from either hint on one of them.
  WavSpec mono;
  mono.frames = 16000;
  WavSpec stereo;
  stereo.channels = 2;
  stereo.sampleRate = 48000;
  stereo.frames = 48000;
  for (const WavSpec& spec : {mono, stereo}) {
    SCOPED_TRACE(spec.channels);
    const std::string wav = wavFile(spec);
    const auto autoZero = packetsFor(wav, 0, dir);
    const auto voice = packetsFor(wav, 1, dir);
    const auto music = packetsFor(wav, 2, dir);
    ASSERT_GT(voice.size(), 10u);
    ASSERT_GT(music.size(), 10u);
    // At 12 kbps the voice hint keeps libopus in SILK, the music hint in CELT.
    EXPECT_EQ(modeOf(voice[voice.size() / 2]), Mode::Silk);
    EXPECT_EQ(modeOf(music[music.size() / 2]), Mode::Celt);
    // Every other type sends no hint at all: the same packets each time.
    EXPECT_EQ(packetsFor(wav, 3, dir), autoZero);
    EXPECT_EQ(packetsFor(wav, -9, dir), autoZero);
    if (spec.channels == 1) {
      EXPECT_NE(autoZero, music);
    } else {
      EXPECT_NE(autoZero, voice);
    }
  }
}

TEST_F(EncodedOutputTest, TrailingPartialFrameIsDropped) {
  WavSpec spec;
  spec.channels = 2;
  spec.sampleRate = 48000;
  spec.frames = 4800;
  const std::string whole = dir.path("whole.opus");
  ASSERT_EQ(opus_convert_simple(wavFile(spec, "whole.wav").c_str(), whole.c_str(), 0), 0);
  spec.trailing = std::string("\x11\x22\x33", 3);  // three bytes: less than one stereo frame
  const std::string partial = dir.path("partial.opus");
  ASSERT_EQ(opus_convert_simple(wavFile(spec, "partial.wav").c_str(), partial.c_str(), 0), 0);

  const OggOpusFile a = parsed(whole);
  const OggOpusFile b = parsed(partial);
  EXPECT_EQ(a.playbackSamples48k(), 4800);
  EXPECT_EQ(b.playbackSamples48k(), 4800);
  EXPECT_EQ(a.audioPackets, b.audioPackets);
}

TEST_F(EncodedOutputTest, LongFormatChunkIsEncodedFromByte44) {
  WavSpec spec;
  spec.fmtChunkSize = 18;  // "data" now at byte 38, samples at byte 46
  spec.frames = 4800;
  const std::string wav = wavFile(spec);
  const auto params = paramsFor(spec);
  OpusEncodeResult r;
  const std::string out = dir.path("out.opus");
  ASSERT_EQ(opus_encode_wav(wav.c_str(), out.c_str(), &params, &r), 0);
  EXPECT_EQ(r.input_size, 46u + 9600u);
  // Everything from byte 44 counts as samples: 9602 bytes are 4801 mono frames at 16 kHz.
  EXPECT_EQ(parsed(out).playbackSamples48k(), 4801 * 3);
}

TEST_F(EncodedOutputTest, ResultRecordMeasuresTheConversion) {
  WavSpec spec;
  spec.frames = 16000;
  const std::string wav = wavFile(spec);
  const std::string out = dir.path("out.opus");
  const auto params = paramsFor(spec, 24000);
  OpusEncodeResult r;
  ASSERT_EQ(opus_encode_wav(wav.c_str(), out.c_str(), &params, &r), 0);
  EXPECT_EQ(r.success, 1);
  EXPECT_EQ(r.error_code, 0);
  EXPECT_STREQ(r.error_message, "");
  EXPECT_EQ(r.input_size, 44u + 32000u);
  EXPECT_EQ(r.output_size, std::filesystem::file_size(out));
  EXPECT_GT(r.encode_time_ms, 0.0);
  EXPECT_EQ(r.actual_bitrate, 24000);
  EXPECT_FLOAT_EQ(r.compression_ratio, static_cast<float>(32044.0 / static_cast<double>(r.output_size)));

  // The advanced call hands the same fields out through its pointers.
  double timeMs = -1;
  uint64_t size = 0;
  int32_t bitrate = 0;
  float ratio = 0;
  ASSERT_EQ(opus_convert_advanced(wav.c_str(), out.c_str(), 24000, 20, 1, 0, &timeMs, &size,
                                  &bitrate, &ratio),
            0);
  EXPECT_GT(timeMs, 0.0);
  EXPECT_EQ(size, std::filesystem::file_size(out));
  EXPECT_EQ(bitrate, 24000);
  EXPECT_FLOAT_EQ(ratio, static_cast<float>(32044.0 / static_cast<double>(size)));
  // Every pointer may be null.
  EXPECT_EQ(opus_convert_advanced(wav.c_str(), out.c_str(), 24000, 20, 1, 0, nullptr, nullptr,
                                  nullptr, nullptr),
            0);
}

TEST_F(EncodedOutputTest, AdvancedOutPointersAfterFailures) {
  double timeMs = -1;
  uint64_t size = 99;
  int32_t bitrate = -1;
  float ratio = -1;
  // A failed header check returns at once and leaves the pointers alone.
  const std::string bad = dir.path("bad.wav");
  writeFile(bad, "RIFF");
  EXPECT_EQ(opus_convert_advanced(bad.c_str(), dir.path("o.opus").c_str(), 0, 20, 1, 0, &timeMs,
                                  &size, &bitrate, &ratio),
            -2);
  EXPECT_EQ(timeMs, -1);
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(bitrate, -1);
  EXPECT_EQ(ratio, -1);

  // A failed encoding after a good header hands out the record's zeros.
  WavSpec threeChannels;
  threeChannels.channels = 3;
  threeChannels.frames = 10;
  EXPECT_EQ(opus_convert_advanced(wavFile(threeChannels).c_str(), dir.path("o.opus").c_str(), 0,
                                  20, 1, 0, &timeMs, &size, &bitrate, &ratio),
            -3);
  EXPECT_EQ(timeMs, 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(bitrate, 0);
  EXPECT_EQ(ratio, 0);
}

TEST_F(EncodedOutputTest, VersionText) { EXPECT_STREQ(opus_unified_version(), "sonvale 1.0.0"); }

}  // namespace
}  // namespace sonvale_test
