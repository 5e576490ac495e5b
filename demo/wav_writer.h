// A short synthetic "recording" for the demo: a voiced, speech-like signal.
#pragma once

#include <string>

namespace demo {

// Writes `seconds` of 16-bit mono PCM at `sampleRate` to `path`; false on failure.
bool writeSpeechLikeWav(const std::string& path, int sampleRate, double seconds);

}  // namespace demo
