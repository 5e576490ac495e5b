// A small reader of Ogg Opus files, enough to check what the encoder wrote: header fields,
// comments, audio packets and the final granule position.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonvale_test {

struct OggOpusFile {
  int channels = 0;
  int preSkip = 0;
  uint32_t inputSampleRate = 0;
  std::string vendor;
  std::multimap<std::string, std::string> comments;  // NAME=value, name as written
  std::vector<std::string> audioPackets;
  int64_t finalGranule = -1;      // granule position of the last page, 48 kHz units
  bool endOfStream = false;       // the last page carries the end-of-stream flag

  // Playback length in 48 kHz samples, as a player computes it.
  int64_t playbackSamples48k() const { return finalGranule - preSkip; }
  std::optional<std::string> comment(const std::string& name) const;
};

// Parses `bytes`; nothing when it is not a single well-formed Ogg Opus stream.
std::optional<OggOpusFile> parseOggOpus(const std::string& bytes);

}  // namespace sonvale_test
