// The core behind the exports, where a host cannot steer it: failing reads, message cuts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "message_buffer.h"
#include "ogg_opus_reader.h"
#include "wav_encoder.h"
#include "wav_files.h"

namespace sonvale_test {
namespace {

TEST(MessageBufferTest, CutsAtCharacterBoundaries) {
  char out[sonvale::kMessageCapacity];
  // 'é' is two bytes; the prefix leaves an odd room, so a naive cut would split one.
  const std::string prefix = "Cannot open input file: ";  // 24 bytes, 231 left
  std::string path;
  for (int i = 0; i < 200; ++i) path += "\xC3\xA9";
  sonvale::writeMessage(out, prefix, path);
  EXPECT_EQ(std::string(out), prefix + path.substr(0, 230));

  // A three-byte character straddling the end is dropped whole.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  sonvale::writeMessage(out, "", euros);
  EXPECT_EQ(std::string(out), euros.substr(0, 255));  // 85 whole characters
  sonvale::writeMessage(out, "x", euros);
  EXPECT_EQ(std::string(out), "x" + euros.substr(0, 252));

  sonvale::writeMessage(out, "short");
  EXPECT_STREQ(out, "short");
  sonvale::writeMessage(out, std::string(300, 'p'), "detail");
  EXPECT_EQ(std::string(out), std::string(255, 'p'));
}

// An input stream that serves `data` and then fails with EIO instead of reaching the end.
struct FailingSource {
  std::string data;
  std::size_t offset = 0;
};

ssize_t readFailing(void* cookie, char* buf, size_t size) {
  auto* source = static_cast<FailingSource*>(cookie);
  if (source->offset >= source->data.size()) {
    errno = EIO;
    return -1;
  }
  const std::size_t n = std::min(size, source->data.size() - source->offset);
  std::memcpy(buf, source->data.data() + source->offset, n);
  source->offset += n;
  return static_cast<ssize_t>(n);
}

int closeFailing(void*) { return 0; }

TEST(ReadFailureTest, ReadErrorBeforeTheEndIsNotTakenForTheEnd) {
  TempDir dir;
  WavSpec spec;
  spec.frames = 16000;
  FailingSource source{makeWav(spec).substr(0, 44 + 8000)};
  cookie_io_functions_t io{readFailing, nullptr, nullptr, closeFailing};
  std::FILE* input = fopencookie(&source, "rb", io);
  ASSERT_NE(input, nullptr);

  OpusEncodeParams params{16000, 1, 32000, 20.0f, 1, "auto"};
  OpusEncodeResult result{};
  const std::string out = dir.path("out.opus");
  EXPECT_EQ(sonvale::encodeOpenedWav(input, "rec.wav", out.c_str(), params, result,
                                     sonvale::monotonicMs()),
            -1);
  EXPECT_STREQ(result.error_message, "Cannot read input file: rec.wav");
  EXPECT_EQ(result.success, 0);
  // The samples read before the failure are in a finished file.
  const auto file = parseOggOpus(readFile(out));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->endOfStream);
  EXPECT_EQ(file->playbackSamples48k(), 4000 * 3);
  EXPECT_EQ(result.output_size, std::filesystem::file_size(out));
}

}  // namespace
}  // namespace sonvale_test
