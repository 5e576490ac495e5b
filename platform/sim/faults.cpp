/*
 * Counts calls per category and decides which of them must fail: failNth arms a target call
 * number, shouldFail advances the count and compares it, and clear resets both.
 */
#include <platform/sim/faults.h>

#include <atomic>

namespace platform::sim::faults {
namespace {

struct Slot {
  std::atomic<long> calls{0};
  std::atomic<long> failAt{0};  // 0: nothing armed
  std::atomic<bool> persistent{false};
};

Slot gSlots[static_cast<int>(Category::Count)];

Slot& slot(Category c) { return gSlots[static_cast<int>(c)]; }

}  // namespace

void failNth(Category category, long n, bool persistent) {
  if (category >= Category::Count || n < 1) return;
  Slot& s = slot(category);
  s.persistent = persistent;
  // The target is relative to calls already made: after 5 calls, n = 2 stores 7.
  s.failAt = s.calls.load() + n;
}

void clear() {
  for (auto& s : gSlots) {
    s.failAt = 0;
    s.persistent = false;
    s.calls = 0;
  }
}

bool shouldFail(Category category) {
  if (category >= Category::Count) return false;
  Slot& s = slot(category);
  // Numbering starts at 1, which leaves 0 free to mean unarmed.
  const long call = s.calls.fetch_add(1) + 1;
  const long at = s.failAt.load();
  if (at == 0) return false;
  return s.persistent ? call >= at : call == at;
}

long callCount(Category category) { return category < Category::Count ? slot(category).calls.load() : 0; }

}  // namespace platform::sim::faults
