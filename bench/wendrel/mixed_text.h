// Generated field contents for the benchmarks: English words with skin-tone and ZWJ emoji,
// flags, combining marks and CJK, about `bytes` long.
#pragma once

#include <cstddef>
#include <string>

namespace wendrel_bench {

inline std::string mixedText(std::size_t bytes) {
  static const char* const kPieces[] = {"dictated ", "e\u0301te\u0301 ", "👋🏽 ", "漢字かな ", "👨‍👩‍👧 ", "🇫🇷🇩🇪 ",
                                        "naïve ",    "한국어 ",          "résumé ", "words, "};
  std::string text;
  text.reserve(bytes + 32);
  for (std::size_t i = 0; text.size() < bytes; ++i) text += kPieces[(i * 7) % 10];
  return text;
}

}  // namespace wendrel_bench
