// Independent conversions on several threads at once (run under ThreadSanitizer too).
#include <gtest/gtest.h>
#include <sonvale.h>

#include <thread>
#include <vector>

#include "conversion_fixture.h"

namespace sonvale_test {
namespace {

using ConcurrencyTest = ConversionTest;

// Encodes four half-second WAV files one after another, then encodes the same files on four
// threads and requires identical audio packets. Mono at 16000 Hz alternates with stereo at 48000
// Hz, so different encoder settings run side by side.
TEST_F(ConcurrencyTest, FourConversionsAtOnceMatchTheirSequentialResults) {
  constexpr int kThreads = 4;
  std::vector<std::string> inputs;
  std::vector<std::vector<std::string>> expected;
  for (int i = 0; i < kThreads; ++i) {
    WavSpec spec;
    spec.channels = static_cast<uint16_t>(1 + i % 2);
    spec.sampleRate = i % 2 ? 48000 : 16000;
    spec.frames = spec.sampleRate / 2;
    inputs.push_back(wavFile(spec, "in" + std::to_string(i) + ".wav"));
    const std::string out = dir.path("seq" + std::to_string(i) + ".opus");
    ASSERT_EQ(opus_convert_simple(inputs.back().c_str(), out.c_str(), 0), 0);
    expected.push_back(parsed(out).audioPackets);
  }

  // Sized before any thread starts, so each thread writes its own element and the vector never
  // reallocates.
  std::vector<OpusEncodeResult> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run.
    threads.emplace_back([&, i] {
      OpusEncodeParams params{};
      opus_parse_wav(inputs[i].c_str(), &params);
      // These settings must match what opus_convert_simple chooses for bitrate 0, or the packets
      // would differ without any threading problem.
      params.bitrate = params.channels == 1 ? 32000 : 64000;
      params.frame_size_ms = 20;
      params.vbr = 1;
      params.application = "auto";
      opus_encode_wav(inputs[i].c_str(), dir.path("par" + std::to_string(i) + ".opus").c_str(),
                      &params, &results[i]);
    });
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].error_code, 0) << results[i].error_message;
    EXPECT_EQ(parsed(dir.path("par" + std::to_string(i) + ".opus")).audioPackets, expected[i]);
  }
}

}  // namespace
}  // namespace sonvale_test
