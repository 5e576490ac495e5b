#include "wav_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace demo {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xff));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

bool writeSpeechLikeWav(const std::string& path, int sampleRate, double seconds) {
  const auto frames = static_cast<uint32_t>(sampleRate * seconds);
  std::vector<uint8_t> wav;
  wav.reserve(44 + frames * 2);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  put32(wav, 36 + frames * 2);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(wav, 16);
  put16(wav, 1);  // PCM
  put16(wav, 1);  // mono
  put32(wav, static_cast<uint32_t>(sampleRate));
  put32(wav, static_cast<uint32_t>(sampleRate * 2));
  put16(wav, 2);
  put16(wav, 16);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put32(wav, frames * 2);
  // Harmonics of a gliding pitch, shaped into syllables: close enough to speech for an encoder.
  const double pi = 3.14159265358979323846;
  double phase = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double pitch = 130 + 25 * std::sin(2 * pi * 0.7 * t);
    phase += 2 * pi * pitch / sampleRate;
    const double syllable = std::pow(std::max(0.0, std::sin(2 * pi * 3.1 * t)), 2);
    double s = 0;
    for (int h = 1; h <= 12; ++h) s += std::sin(h * phase) / h * (h < 4 ? 1.0 : 0.5);
    const auto sample = static_cast<int16_t>(std::lround(6000 * syllable * s));
    put16(wav, static_cast<uint16_t>(sample));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace demo
