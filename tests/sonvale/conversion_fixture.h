// The fixture most sonvale tests share: a temporary folder, WAV inputs and encodings.
#pragma once

#include <gtest/gtest.h>
#include <sonvale.h>

#include <string>

#include "ogg_opus_reader.h"
#include "wav_files.h"

namespace sonvale_test {

class ConversionTest : public ::testing::Test {
 protected:
  // Writes a WAV for `spec` under `name` and returns its path.
  std::string wavFile(const WavSpec& spec, const std::string& name = "in.wav") {
    const std::string path = dir.path(name);
    writeFile(path, makeWav(spec));
    return path;
  }

  static OpusEncodeParams paramsFor(const WavSpec& spec, int32_t bitrate = 32000,
                                    float frameMs = 20.0f, const char* application = "auto") {
    OpusEncodeParams params{};
    params.sample_rate = static_cast<int32_t>(spec.sampleRate);
    params.channels = spec.channels;
    params.bitrate = bitrate;
    params.frame_size_ms = frameMs;
    params.vbr = 1;
    params.application = application;
    return params;
  }

  // Parses the Ogg Opus file at `path`; fails the test when it is not one.
  static OggOpusFile parsed(const std::string& path) {
    auto file = parseOggOpus(readFile(path));
    if (!file) ADD_FAILURE() << path << " is not a well-formed Ogg Opus stream";
    return file.value_or(OggOpusFile{});
  }

  TempDir dir;
};

}  // namespace sonvale_test
