#include <common/text.h>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace common::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

const unsigned char* bytesOf(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool isAscii(std::string_view text) noexcept {
  const unsigned char* p = bytesOf(text);
  std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 units of one decoded code point (an ill-formed subsequence counts as U+FFFD).
std::size_t utf16UnitsOf(const DecodedCodePoint& d) noexcept { return d.value > 0xFFFF ? 2 : 1; }

std::size_t utf16UnitsIn(std::string_view bytes) noexcept {
  std::size_t units = 0;
  while (!bytes.empty()) {
    if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      ++units;
      bytes.remove_prefix(1);
      continue;
    }
    DecodedCodePoint d = decodeUtf8(bytes);
    units += utf16UnitsOf(d);
    bytes.remove_prefix(d.length);
  }
  return units;
}

// ---- Break iterators, recycled per thread ----
//
// Creating an ICU character break iterator costs far more than reusing one, so each thread
// keeps a few idle ones. A walker takes one for its lifetime and gives it back after, so
// nested walkers on one thread never share an iterator.

constexpr std::size_t kIdleIteratorsPerThread = 4;

std::vector<std::unique_ptr<icu::BreakIterator>>& idleIterators() {
  thread_local std::vector<std::unique_ptr<icu::BreakIterator>> idle = [] {
    std::vector<std::unique_ptr<icu::BreakIterator>> v;
    v.reserve(kIdleIteratorsPerThread);
    return v;
  }();
  return idle;
}

std::unique_ptr<icu::BreakIterator> takeIterator() {
  auto& idle = idleIterators();
  if (!idle.empty()) {
    auto it = std::move(idle.back());
    idle.pop_back();
    return it;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  return it;
}

void returnIterator(std::unique_ptr<icu::BreakIterator> it) noexcept {
  if (!it) return;
  auto& idle = idleIterators();
  if (idle.size() < kIdleIteratorsPerThread) {
    try {
      idle.push_back(std::move(it));  // capacity is reserved, so this does not allocate
    } catch (...) {
    }
  }
}

bool isAsciiControl(unsigned char c) noexcept { return c < 0x20 || c == 0x7F; }

// Whether the `count` bytes from `from` (or up to the end) are all ASCII.
bool asciiAhead(const unsigned char* s, std::size_t n, std::size_t from, std::size_t count) noexcept {
  std::size_t stop = from + count < n ? from + count : n;
  for (std::size_t i = from; i < stop; ++i) {
    if (s[i] & 0x80) return false;
  }
  return true;
}

// Finds character boundaries walking forward. Runs of ASCII are stepped here directly:
// between two ASCII characters there is always a boundary except inside CR LF, and a
// control character is always a character of its own. Everything else goes to ICU, which
// is synchronised with one random-access call after an ASCII run and then stepped
// sequentially. ICU's work stays linear that way; walking backward with it is not (in a run
// of regional indicators every step back rescans the run for its pairing), so nothing
// here walks backward. A walk switches back to ASCII stepping only when at least
// kAsciiRunToSwitch ASCII bytes lie ahead, so alternating scripts cost ICU's sequential
// speed, not one random access per character.
constexpr std::size_t kAsciiRunToSwitch = 16;

class BoundaryFinder {
 public:
  explicit BoundaryFinder(std::string_view text) : text_(text), s_(bytesOf(text)), n_(text.size()) {}
  ~BoundaryFinder() { returnIterator(std::move(iterator_)); }
  BoundaryFinder(const BoundaryFinder&) = delete;
  BoundaryFinder& operator=(const BoundaryFinder&) = delete;

  // The boundary after boundary `p` (p < size).
  std::size_t next(std::size_t p) {
    if (asciiMode_) {
      unsigned char c = s_[p];
      if (c < 0x80) {
        if (c == '\r' && p + 1 < n_ && s_[p + 1] == '\n') return p + 2;
        // A non-ASCII character after an ASCII one may extend it.
        if (isAsciiControl(c) || p + 1 == n_ || s_[p + 1] < 0x80) return p + 1;
      }
      asciiMode_ = false;
      synced_ = false;
    }
    if (!ensureIterator()) return nextCodePoint(p);
    int32_t b = synced_ ? iterator_->next() : iterator_->following(static_cast<int32_t>(p));
    if (b == icu::BreakIterator::DONE || b <= static_cast<int32_t>(p) ||
        static_cast<std::size_t>(b) > n_) {
      synced_ = false;
      return nextCodePoint(p);
    }
    std::size_t boundary = static_cast<std::size_t>(b);
    synced_ = true;
    if (boundary < n_ && asciiAhead(s_, n_, boundary, kAsciiRunToSwitch)) asciiMode_ = true;
    return boundary;
  }

  // The first boundary at or after byte `w`; the walk continues from there.
  std::size_t boundaryAtOrAfter(std::size_t w) {
    synced_ = false;
    asciiMode_ = true;
    if (w == 0 || w >= n_) return w < n_ ? w : n_;
    unsigned char before = s_[w - 1], at = s_[w];
    if (before < 0x80 && at < 0x80 && !(before == '\r' && at == '\n')) return w;
    asciiMode_ = false;
    if (!ensureIterator()) return nextCodePointStart(w);
    int32_t b = iterator_->following(static_cast<int32_t>(w - 1));
    if (b == icu::BreakIterator::DONE || static_cast<std::size_t>(b) < w ||
        static_cast<std::size_t>(b) > n_) {
      return nextCodePointStart(w);
    }
    std::size_t boundary = static_cast<std::size_t>(b);
    synced_ = true;
    if (boundary < n_ && asciiAhead(s_, n_, boundary, kAsciiRunToSwitch)) asciiMode_ = true;
    return boundary;
  }

 private:
  bool ensureIterator() {
    if (iteratorTried_) return iterator_ != nullptr;
    iteratorTried_ = true;
    if (n_ > static_cast<std::size_t>(INT32_MAX)) return false;  // beyond ICU's offsets
    iterator_ = takeIterator();
    if (!iterator_) return false;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text_.data(), static_cast<int64_t>(n_), &status);
    if (U_SUCCESS(status)) iterator_->setText(&ut, status);  // keeps a shallow clone
    utext_close(&ut);
    if (U_FAILURE(status)) {
      returnIterator(std::move(iterator_));
      return false;
    }
    return true;
  }

  // Code point steps: the fallback when no break iterator is available.
  std::size_t nextCodePoint(std::size_t p) const noexcept {
    return p + decodeUtf8(text_.substr(p)).length;
  }

  std::size_t nextCodePointStart(std::size_t w) const noexcept {
    while (w < n_ && (s_[w] & 0xC0) == 0x80) ++w;
    return w;
  }

  std::string_view text_;
  const unsigned char* s_;
  std::size_t n_;
  std::unique_ptr<icu::BreakIterator> iterator_;
  bool iteratorTried_ = false;
  bool asciiMode_ = true;
  bool synced_ = false;  // ICU's current boundary is the caller's current boundary
};

}  // namespace

struct CharacterWalker::Engine {
  explicit Engine(std::string_view text) : finder(text) {}
  BoundaryFinder finder;
};

// ---- UTF-8 and UTF-16 ----

DecodedCodePoint decodeUtf8(std::string_view bytes) noexcept {
  if (bytes.empty()) return {0, 0, false};
  const unsigned char* p = bytesOf(bytes);
  const std::size_t n = bytes.size();
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length and the
  // range of the second byte; later bytes are 80..BF.
  std::size_t trail;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trail = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    trail = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // no overlongs
    else if (b0 == 0xED) hi = 0x9F;   // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    trail = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;        // no overlongs
    else if (b0 == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t i = 1; i <= trail; ++i) {
    if (i >= n || p[i] < lo || p[i] > hi) return {kReplacement, i, false};
    value = (value << 6) | (p[i] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {value, trail + 1, true};
}

bool isValidUtf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    DecodedCodePoint d = decodeUtf8(bytes);
    if (!d.wellFormed) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::optional<std::string> validUtf8(const char* cString) {
  if (cString == nullptr) return std::nullopt;
  std::string_view bytes(cString);
  if (!isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string repairedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    DecodedCodePoint d = decodeUtf8(bytes);
    if (d.wellFormed) {
      out.append(bytes.data(), d.length);
    } else {
      appendUtf8(out, kReplacement);
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::string fromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    DecodedCodePoint d = decodeUtf8(text);
    if (d.value > 0xFFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((d.value - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((d.value - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.value));
    }
    text.remove_prefix(d.length);
  }
  return out;
}

std::size_t utf16Length(std::string_view text) noexcept { return utf16UnitsIn(text); }

// ---- User-perceived characters ----

CharacterWalker::CharacterWalker(std::string_view text)
    : text_(text), engine_(std::make_unique<Engine>(text)) {}

CharacterWalker::~CharacterWalker() = default;

std::optional<std::size_t> CharacterWalker::next() {
  if (position_ >= text_.size()) return std::nullopt;
  position_ = engine_->finder.next(position_);
  return position_;
}

std::size_t CharacterWalker::skip(std::size_t count) {
  std::size_t stepped = 0;
  while (stepped < count && position_ < text_.size()) {
    position_ = engine_->finder.next(position_);
    ++stepped;
  }
  return stepped;
}

std::size_t characterCount(std::string_view text) {
  CharacterWalker walker(text);
  return walker.skip(npos);
}

std::string firstCharacters(std::string_view text, std::size_t n) {
  CharacterWalker walker(text);
  walker.skip(n);
  return std::string(text.substr(0, walker.position()));
}

namespace {

bool isRegionalIndicatorAt(const unsigned char* s) noexcept {
  // U+1F1E6..U+1F1FF
  return s[0] == 0xF0 && s[1] == 0x9F && s[2] == 0x87 && s[3] >= 0xA6 && s[3] <= 0xBF;
}

// Where a window ending the text may start: not inside a code point, and not inside a run of
// regional indicators, whose pairing only the run's start decides.
std::size_t windowStart(std::string_view text, std::size_t w) noexcept {
  const unsigned char* s = bytesOf(text);
  for (int i = 0; i < 3 && w > 0 && w < text.size() && (s[w] & 0xC0) == 0x80; ++i) --w;
  while (w >= 4 && isRegionalIndicatorAt(s + w - 4)) w -= 4;
  return w;
}

}  // namespace

// Walks forward over ever larger windows at the end of the text: the first boundary in a
// window is found by random access, the window's characters are counted up to where the
// previous window began, and once the windows hold at least `n` characters a second walk
// over the last window finds the cut. Each window doubles the last, so the bytes walked
// stay proportional to the bytes kept.
std::string lastCharacters(std::string_view text, std::size_t n) {
  if (n == 0 || text.empty()) return {};
  BoundaryFinder finder(text);
  std::size_t regionEnd = text.size();  // a boundary; after it lie `counted` characters
  std::size_t counted = 0;
  std::size_t window = n < npos / 8 ? 4 * n + 64 : npos;
  while (regionEnd > 0) {
    std::size_t w = windowStart(text, regionEnd > window ? regionEnd - window : 0);
    std::size_t regionStart = std::min(finder.boundaryAtOrAfter(w), regionEnd);
    std::size_t inRegion = 0;
    for (std::size_t p = regionStart; p < regionEnd; ++inRegion) p = finder.next(p);
    if (counted + inRegion >= n) {
      std::size_t p = finder.boundaryAtOrAfter(regionStart);
      for (std::size_t k = counted + inRegion - n; k > 0 && p < text.size(); --k) p = finder.next(p);
      return std::string(text.substr(p));
    }
    counted += inRegion;
    regionEnd = regionStart;
    window = window < npos / 2 ? window * 2 : npos;
  }
  return std::string(text);
}

std::string characters(std::string_view text, std::size_t start, std::size_t end) {
  if (start >= end) return {};
  CharacterWalker walker(text);
  walker.skip(start);
  std::size_t from = walker.position();
  walker.skip(end - start);
  return std::string(text.substr(from, walker.position() - from));
}

std::size_t byteOffsetOfCharacter(std::string_view text, std::size_t index) {
  CharacterWalker walker(text);
  walker.skip(index);
  return walker.position();
}

Range characterRangeFromUtf16(std::string_view text, std::size_t utf16Start, std::size_t utf16End) {
  if (utf16End < utf16Start) utf16End = utf16Start;
  // start = characters ending at or before utf16Start; end = characters starting before utf16End.
  Range result;
  CharacterWalker walker(text);
  std::size_t offset16 = 0;
  std::size_t from = 0;
  while (offset16 < utf16End) {
    std::optional<std::size_t> to = walker.next();
    if (!to) break;
    std::size_t units = utf16UnitsIn(text.substr(from, *to - from));
    if (offset16 + units <= utf16Start) ++result.start;
    ++result.end;
    offset16 += units;
    from = *to;
  }
  return result;
}

Range utf16RangeFromCharacters(std::string_view text, std::size_t start, std::size_t end) {
  if (end < start) end = start;
  CharacterWalker walker(text);
  walker.skip(start);
  std::size_t from = walker.position();
  walker.skip(end - start);
  std::size_t to = walker.position();
  std::size_t start16 = utf16UnitsIn(text.substr(0, from));
  return {start16, start16 + utf16UnitsIn(text.substr(from, to - from))};
}

// ---- Whitespace, case, equivalence ----

bool isWhitespaceOrNewline(char32_t c) noexcept {
  if (c == 0x20 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  if (c < 0xA0 || c > 0x10FFFF) return false;
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmedView(std::string_view text) noexcept {
  while (!text.empty()) {
    DecodedCodePoint d = decodeUtf8(text);
    if (!d.wellFormed || !isWhitespaceOrNewline(d.value)) break;
    text.remove_prefix(d.length);
  }
  const unsigned char* s = bytesOf(text);
  while (!text.empty()) {
    std::size_t end = text.size();
    std::size_t lead = end - 1;
    while (lead > 0 && end - lead < 4 && (s[lead] & 0xC0) == 0x80) --lead;
    DecodedCodePoint d = decodeUtf8(text.substr(lead));
    if (!d.wellFormed || d.length != end - lead || !isWhitespaceOrNewline(d.value)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

bool isBlank(std::string_view text) noexcept { return trimmedView(text).empty(); }

namespace {

enum class Case { upper, lower };

std::string mapCase(std::string_view text, Case which) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (which == Case::upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (which == Case::lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  // "" is the root locale: no Turkish or Lithuanian rules, whatever the process locale.
  if (which == Case::upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

const icu::Normalizer2* nfc() noexcept {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

}  // namespace

std::string uppercased(std::string_view text) { return mapCase(text, Case::upper); }

std::string lowercased(std::string_view text) { return mapCase(text, Case::lower); }

std::string canonicalKey(std::string_view text) {
  if (isAscii(text)) return std::string(text);  // ASCII is its own canonical form
  const icu::Normalizer2* normalizer = nfc();
  if (normalizer == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::string(text);
  }
  icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return canonicalKey(a) == canonicalKey(b);
}

}  // namespace common::text
