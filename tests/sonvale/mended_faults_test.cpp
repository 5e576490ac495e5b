// Cases where plain libopusenc would end the host process or lose data, and what we do instead.
#include <gtest/gtest.h>
#include <sonvale.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "conversion_fixture.h"
#include "external_tools.h"

namespace sonvale_test {
namespace {

using MendedFaultTest = ConversionTest;

TEST_F(MendedFaultTest, HeaderOnlyFileGivesACompleteEmptyStream) {
  // Draining an encoder that never saw a sample aborts inside libopusenc at 48 kHz and
  // with 2.5 ms frames at any rate.
  for (uint32_t rate : {48000u, 16000u}) {
    for (float frameMs : {2.5f, 5.0f, 20.0f, 60.0f}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << frameMs << " ms");
      const std::string wav = dir.path("empty.wav");
      writeFile(wav, makeHeader(rate, 2));
      WavSpec spec;
      spec.sampleRate = rate;
      spec.channels = 2;
      const auto params = paramsFor(spec, 64000, frameMs);
      OpusEncodeResult r;
      const std::string out = dir.path("empty.opus");
      ASSERT_EQ(opus_encode_wav(wav.c_str(), out.c_str(), &params, &r), 0);
      EXPECT_EQ(r.success, 1);
      EXPECT_EQ(r.input_size, 44u);
      EXPECT_GT(r.output_size, 0u);
      EXPECT_GT(r.compression_ratio, 0.0f);
      const OggOpusFile file = parsed(out);
      EXPECT_EQ(file.channels, 2);
      EXPECT_EQ(file.comment("ENCODER"), "sonvale");
      EXPECT_TRUE(file.endOfStream);
      EXPECT_LE(file.playbackSamples48k(), 0);
    }
  }
}

TEST_F(MendedFaultTest, OutputNamingTheInputIsRefusedAndTheInputKept) {
  WavSpec spec;
  spec.frames = 1600;
  const std::string wav = wavFile(spec, "rec.wav");
  const std::string original = readFile(wav);
  const std::string hardLink = dir.path("hard.opus");
  const std::string symLink = dir.path("sym.opus");
  ASSERT_EQ(link(wav.c_str(), hardLink.c_str()), 0);
  ASSERT_EQ(symlink(wav.c_str(), symLink.c_str()), 0);

  for (const std::string& out :
       {wav, dir.path("./rec.wav"), dir.path("sub/../rec.wav"), hardLink, symLink}) {
    SCOPED_TRACE(out);
    std::filesystem::create_directories(dir.path("sub"));
    const auto params = paramsFor(spec);
    OpusEncodeResult r;
    EXPECT_EQ(opus_encode_wav(wav.c_str(), out.c_str(), &params, &r), -3);
    EXPECT_STREQ(r.error_message, "Failed to create encoder: the output path names the input file");
    EXPECT_EQ(r.input_size, original.size());
    EXPECT_EQ(opus_convert_simple(wav.c_str(), out.c_str(), 0), -3);
    EXPECT_EQ(readFile(wav), original);
  }
  // A different file at an existing path is simply replaced.
  const std::string other = dir.path("other.opus");
  writeFile(other, "old contents");
  EXPECT_EQ(opus_convert_simple(wav.c_str(), other.c_str(), 0), 0);
  EXPECT_TRUE(parseOggOpus(readFile(other)).has_value());
}

TEST_F(MendedFaultTest, FailedWritesAreReportedNotTakenForSuccess) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  // A short recording reaches the disk only when the encoder drains; a long one while the
  // samples are written. Both must report the failure.
  for (uint32_t frames : {0u, 1600u, 160000u}) {
    SCOPED_TRACE(frames);
    WavSpec spec;
    spec.frames = frames;
    const std::string wav = wavFile(spec);
    const auto params = paramsFor(spec);
    OpusEncodeResult r;
    EXPECT_EQ(opus_encode_wav(wav.c_str(), "/dev/full", &params, &r), -4);
    EXPECT_STREQ(r.error_message, "Failed to write audio data");
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.input_size, 44u + 2u * frames);
  }
}

// Compiles a small locale whose decimal separator is a comma (as in de_DE) into `dir` and
// makes it the numeric locale. localedef warns about the categories copied from POSIX, so
// its exit status says nothing; whether setlocale takes the result does.
bool useCommaLocale(const TempDir& dir) {
  std::string source;
  for (const char* category : {"LC_IDENTIFICATION", "LC_CTYPE", "LC_COLLATE", "LC_MONETARY",
                               "LC_TIME", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
                               "LC_TELEPHONE", "LC_MEASUREMENT"}) {
    source += std::string(category) + "\ncopy \"POSIX\"\nEND " + category + "\n";
  }
  source += "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
            "grouping 3;3\nEND LC_NUMERIC\n";
  writeFile(dir.path("comma.def"), source);
  runTool("localedef", {"-c", "-i", dir.path("comma.def"), "-f", "ANSI_X3.4-1968",
                        dir.path("sonvalecomma")});
  setenv("LOCPATH", dir.root().c_str(), 1);
  return std::setlocale(LC_NUMERIC, "sonvalecomma") != nullptr;
}

TEST_F(MendedFaultTest, CommentsIgnoreTheHostsNumericLocale) {
  if (!useCommaLocale(dir)) GTEST_SKIP() << "localedef cannot build a test locale here";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  const std::string hostFormat = probe;

  WavSpec spec;
  spec.frames = 800;
  const std::string out = dir.path("out.opus");
  const int32_t code = opus_convert_advanced(wavFile(spec).c_str(), out.c_str(), 16000, 2.5f, 1, 0,
                                             nullptr, nullptr, nullptr, nullptr);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(hostFormat, "2,5") << "the locale did not take effect";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(parsed(out).comment("OPUS_FRAME_SIZE"), "2.5 ms");
}

}  // namespace
}  // namespace sonvale_test
