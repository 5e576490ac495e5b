/*
 * Builds WAV fixtures in memory and moves bytes to and from disk. makeWav writes the header field
 * by field and puts makeSignal's samples behind it, while makeHeader asks makeWav for a file
 * without frames and then replaces its data size. The noise and phase start from constants, so
 * equal specs give equal samples.
 */
#include "wav_files.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sonvale_test {

namespace {

void putLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void putLe32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sonvale-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::vector<int16_t> makeSignal(const WavSpec& spec) {
  std::vector<int16_t> samples(static_cast<std::size_t>(spec.frames) * spec.channels);
  uint32_t noise = 12345;
  double phase = 0;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    const double t = static_cast<double>(f) / spec.sampleRate;
    // Summing the phase lets the pitch glide without jumps, from 220 Hz at the start to 420 Hz
    // after one second.
    phase += 2 * M_PI * (220.0 + 200.0 * t) / spec.sampleRate;
    for (uint16_t c = 0; c < spec.channels; ++c) {
      noise = noise * 1103515245u + 12345u;
      // The shift leaves 10 bits, so the noise lies in -512..511 and the sum stays within the
      // 16-bit range.
      const double value = 8000.0 * std::sin(phase * (1 + c)) + static_cast<double>(noise >> 22) - 512;
      samples[static_cast<std::size_t>(f) * spec.channels + c] = static_cast<int16_t>(value);
    }
  }
  return samples;
}

std::string makeHeader(uint32_t sampleRate, uint16_t channels, uint32_t dataBytes) {
  WavSpec spec;
  spec.sampleRate = sampleRate;
  spec.channels = channels;
  spec.frames = 0;
  std::string wav = makeWav(spec);
  // Bytes 40 to 43 hold the data size; cutting there and appending brings the header back to 44
  // bytes.
  wav.resize(40);
  putLe32(wav, dataBytes);
  return wav;
}

std::string makeWav(const WavSpec& spec) {
  const std::vector<int16_t> samples = makeSignal(spec);
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  const uint16_t blockAlign = static_cast<uint16_t>(spec.channels * 2);
  std::string out;
  out += "RIFF";
  // Counts what follows this field, without `trailing`: 32000 data bytes and a 16-byte format
  // chunk give 32036.
  putLe32(out, 4 + 8 + spec.fmtChunkSize + 8 + dataBytes);
  out += "WAVE";
  out += "fmt ";
  putLe32(out, spec.fmtChunkSize);
  putLe16(out, 1);  // PCM
  putLe16(out, spec.channels);
  putLe32(out, spec.sampleRate);
  putLe32(out, spec.sampleRate * blockAlign);
  putLe16(out, blockAlign);
  putLe16(out, 16);
  out.append(spec.fmtChunkSize - 16, '\0');  // extension bytes of a longer format chunk
  out += "data";
  putLe32(out, dataBytes);
  for (int16_t s : samples) putLe16(out, static_cast<uint16_t>(s));
  out += spec.trailing;
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace sonvale_test
