// Pasteboard snapshots of random items: random type names and bytes (binary included),
// data provided lazily or unreadable, empty items and empty pasteboards, and now and then
// a pasteboard operation that fails. Without failures, a snapshot restored over other
// content must give back every item and every readable type with its bytes, in order,
// and an empty snapshot must leave the pasteboard alone.
//
// Run: fuzz_wendrel_pasteboard_snapshot fuzz/wendrel/corpus/fuzz_wendrel_pasteboard_snapshot
#include "pasteboard_snapshot.h"

#include <platform/pasteboard.h>
#include <platform/sim/desktop.h>
#include <platform/sim/faults.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace pb = platform::pasteboard;

const char* const kTypes[] = {"public.utf8-plain-text", "public.html", "public.png", "public.rtf", "public.url",
                              "org.nspasteboard.TransientType", "com.example.custom", "dyn.ah62d4rv4gu8y"};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "pasteboard snapshot fuzz: %s\n", what);
    std::abort();
  }
}

std::string base64(const std::string& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
    out += "=";
  }
  return out;
}

using Observed = std::vector<std::vector<std::pair<std::string, std::optional<std::string>>>>;

Observed observe() {
  Observed observed;
  auto items = pb::generalPasteboard().pasteboardItems();
  if (!items) return observed;
  for (const auto& item : *items) {
    observed.emplace_back();
    for (const auto& type : item->types()) observed.back().emplace_back(type, item->dataForType(type));
  }
  return observed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  platform::sim::faults::clear();

  // The user's pasteboard, and what a snapshot of it must give back.
  json items = json::array();
  Observed expected;
  const int itemCount = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < itemCount; ++i) {
    json types = json::array();
    std::set<std::string> seen;
    expected.emplace_back();
    const int typeCount = in.ConsumeIntegralInRange(0, 6);
    for (int t = 0; t < typeCount; ++t) {
      std::string type = in.ConsumeBool() ? kTypes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)]
                                          : "com.fuzz." + std::to_string(in.ConsumeIntegral<uint16_t>());
      if (!seen.insert(type).second) continue;
      const std::string bytes = in.ConsumeRandomLengthString(512);
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
          types.push_back({{"type", type}, {"unreadable", true}});
          break;
        case 1:
          types.push_back({{"type", type}, {"base64", base64(bytes)}, {"lazy", true}});
          expected.back().emplace_back(type, bytes);
          break;
        default:
          types.push_back({{"type", type}, {"base64", base64(bytes)}});
          expected.back().emplace_back(type, bytes);
          break;
      }
    }
    items.push_back({{"types", types}});
  }
  const json scenario = {{"pasteboard", {{"items", items}}}};
  check(static_cast<bool>(platform::sim::loadScenario(scenario.dump())), "scenario refused");

  // Now and then one pasteboard call fails (or every one from then on), while the snapshot
  // is taken or while it is restored. A single failure is absorbed: the user's items must
  // still come back whole.
  namespace faults = platform::sim::faults;
  enum class Phase { None, Snapshot, Restore } phase = Phase::None;
  long nth = 0;
  bool persistent = false;
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    phase = in.ConsumeBool() ? Phase::Snapshot : Phase::Restore;
    nth = in.ConsumeIntegralInRange(1, 40);
    persistent = in.ConsumeBool();
  }

  if (phase == Phase::Snapshot) faults::failNth(faults::Category::Pasteboard, nth, persistent);
  const wendrel::PasteboardSnapshot snapshot = wendrel::savePasteboard();
  faults::clear();
  // Someone else's content meanwhile.
  pb::generalPasteboard().clearContents();
  pb::generalPasteboard().setStringForType(in.ConsumeRandomLengthString(64), pb::kTypeString);
  const Observed meanwhile = observe();
  if (phase == Phase::Restore) faults::failNth(faults::Category::Pasteboard, nth, persistent);
  wendrel::restorePasteboard(snapshot);
  faults::clear();
  if (persistent) return 0;

  check(snapshot.size() == static_cast<std::size_t>(itemCount), "snapshot lost or added items");
  check(observe() == (itemCount == 0 ? meanwhile : expected), "restored pasteboard differs from the user's");
  // A snapshot of the restored pasteboard restores to the same again.
  const wendrel::PasteboardSnapshot again = wendrel::savePasteboard();
  wendrel::restorePasteboard(again);
  check(observe() == (itemCount == 0 ? meanwhile : expected), "second round trip differs");
  return 0;
}
