// Test fixtures for the WAV side: temporary folders and generated WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvale_test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// What goes into a generated WAV file.
struct WavSpec {
  uint32_t sampleRate = 16000;
  uint16_t channels = 1;
  uint32_t frames = 16000;   // sample frames after the header
  uint32_t fmtChunkSize = 16; // above 16 the header grows and "data" moves past byte 36
  std::string trailing;      // raw bytes appended after the samples
};

// Interleaved 16-bit samples: a gliding tone with a little noise, different per channel.
std::vector<int16_t> makeSignal(const WavSpec& spec);

// The bytes of a WAV file for `spec` (little-endian header, then the signal).
std::string makeWav(const WavSpec& spec);

// A canonical 44-byte header whose sample rate and channel count are taken as given.
std::string makeHeader(uint32_t sampleRate, uint16_t channels, uint32_t dataBytes = 0);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace sonvale_test
