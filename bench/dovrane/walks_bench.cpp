// The three walks of the focus context over generated trees of 10,000 and 100,000
// elements carrying 100 bytes of text each (1 MB and 10 MB in total):
//   VisibleText    collectVisibleTexts + smartJoinTexts over a broad tree
//   SubtreeWalk    collectContentFromElementRecursively (direction after) over the same tree
//   ParentWalk     collectContentBefore from the bottom of a chain, one text per level
// Each has an *_AXCallsOnly twin that makes exactly the same accessibility calls and
// nothing else, so that the difference is the library's own cost per element.
#include <ax_access.h>
#include <element_inspection.h>
#include <related_content.h>
#include <visible_text.h>

#include <platform/accessibility.h>
#include <platform/sim/desktop.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using nlohmann::json;
using platform::ax::ElementRef;

constexpr int kTextBytes = 100;
constexpr int kBranching = 10;

// 100 bytes of text; every fifth one carries non-ASCII characters so that counting takes
// the full grapheme path.
std::string textFor(int i) {
  std::string text = "element " + std::to_string(i) + " ";
  if (i % 5 == 0) text += "caf\xc3\xa9 na\xc3\xafve \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd ";
  while (text.size() < kTextBytes) text += "lorem ipsum ";
  text.resize(kTextBytes);
  while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(text.back()) >= 0xC0)
    text.back() = ' ';
  return text;
}

// A tree of `n` static texts, `kBranching` children per element (depth about log10 n).
json broadTree(int n) {
  std::vector<json> nodes(n);
  for (int i = n - 1; i >= 0; --i) {
    json e = {{"role", "AXStaticText"}, {"value", textFor(i)}};
    json children = json::array();
    for (int c = i * kBranching + 1; c <= i * kBranching + kBranching && c < n; ++c)
      children.push_back(std::move(nodes[c]));
    if (!children.empty()) e["children"] = std::move(children);
    nodes[i] = std::move(e);
  }
  return nodes[0];
}

// The desktop last loaded, so that repeated runs of one benchmark load it once.
bool alreadyLoaded(const std::string& key) {
  static std::string loaded;
  if (loaded == key) return true;
  loaded = key;
  return false;
}

void loadBroadDesktop(int n) {
  if (alreadyLoaded("broad" + std::to_string(n))) return;
  json window = {{"id", "win"}, {"children", {broadTree(n - 1)}}};
  json app = {{"pid", 501}, {"windows", {window}}, {"focusedWindow", "win"}};
  auto result = platform::sim::loadScenario(json{{"applications", {app}}, {"frontmost", 501}}.dump());
  if (!result) {
    std::fprintf(stderr, "scenario refused: %s\n", result.reason.c_str());
    std::abort();
  }
}

// A chain of n/2 groups; each group holds a static text and then the next group; the last
// holds the focused field. Defined flat with parent overrides (scenarios nest at most 200).
void loadChainDesktop(int n) {
  if (alreadyLoaded("chain" + std::to_string(n))) return;
  const int links = n / 2;
  json store = json::array();
  for (int i = 0; i < links; ++i) {
    const std::string next = i + 1 < links ? "c" + std::to_string(i + 1) : "field";
    store.push_back({{"id", "c" + std::to_string(i)},
                     {"role", "AXGroup"},
                     {"parent", i == 0 ? std::string("win") : "c" + std::to_string(i - 1)},
                     {"children", {{{"role", "AXStaticText"}, {"value", textFor(i)}}, {{"ref", next}}}}});
  }
  store.push_back({{"id", "field"}, {"role", "AXTextField"}, {"value", "x"}, {"parent", "c" + std::to_string(links - 1)}});
  json app = {{"pid", 501},
              {"windows", {{{"id", "win"}, {"children", {{{"ref", "c0"}}}}}, {{"id", "store"}, {"children", store}}}},
              {"focusedWindow", "win"},
              {"focusedElement", "field"}};
  auto result = platform::sim::loadScenario(json{{"applications", {app}}, {"frontmost", 501}}.dump());
  if (!result) {
    std::fprintf(stderr, "scenario refused: %s\n", result.reason.c_str());
    std::abort();
  }
}

const std::function<bool()> kNever = [] { return false; };

void setCounters(benchmark::State& state, int elements) {
  state.counters["elements"] = elements;
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// ---- visible text -------------------------------------------------------------------

void BM_VisibleText(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  loadBroadDesktop(n);
  ElementRef root = platform::sim::elementWithId("win");
  for (auto _ : state) {
    std::vector<dovrane::TextPiece> pieces;
    int64_t length = 0;
    dovrane::collectVisibleTexts(root, pieces, int64_t{1} << 40, length, kNever);
    std::string text = dovrane::smartJoinTexts(pieces);
    benchmark::DoNotOptimize(text.data());
    if (static_cast<int>(pieces.size()) != n) state.SkipWithError("walk missed elements");
  }
  setCounters(state, n);
}

// The same calls as collectVisibleTexts: role, text attributes, children, per element.
void BM_VisibleText_AXCallsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  loadBroadDesktop(n);
  ElementRef root = platform::sim::elementWithId("win");
  const std::vector<std::string> textNames{"AXRole", "AXValue", "AXTitle", "AXIdentifier"};
  for (auto _ : state) {
    std::vector<ElementRef> stack{root};
    int visited = 0;
    while (!stack.empty()) {
      ElementRef e = std::move(stack.back());
      stack.pop_back();
      ++visited;
      std::optional<platform::ax::Value> role, children;
      std::vector<platform::ax::Value> slots;
      platform::ax::copyAttributeValue(e, "AXRole", &role);
      platform::ax::copyMultipleAttributeValues(e, textNames, 0, &slots);
      platform::ax::copyAttributeValue(e, "AXChildren", &children);
      if (children)
        if (auto* list = children->get<platform::ax::Array>())
          for (auto it = list->rbegin(); it != list->rend(); ++it) stack.push_back(*it->get<ElementRef>());
    }
    if (visited != n) state.SkipWithError("walk missed elements");
  }
  setCounters(state, n);
}

// ---- subtree walk ---------------------------------------------------------------------

void BM_SubtreeWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  loadBroadDesktop(n);
  ElementRef root = platform::sim::elementWithId("win");
  for (auto _ : state) {
    dovrane::ContentWalk walk(dovrane::CollectionDirection::after, int64_t{1} << 40, kNever);
    dovrane::collectContentFromElementRecursively(root, walk);
    std::string content = walk.content.str();
    benchmark::DoNotOptimize(content.data());
  }
  setCounters(state, n);
}

void BM_SubtreeWalk_AXCallsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  loadBroadDesktop(n);
  ElementRef root = platform::sim::elementWithId("win");
  const std::vector<std::string> textNames{"AXRole", "AXValue", "AXTitle", "AXIdentifier"};
  for (auto _ : state) {
    std::vector<ElementRef> stack{root};
    while (!stack.empty()) {
      ElementRef e = std::move(stack.back());
      stack.pop_back();
      std::optional<platform::ax::Value> children;
      std::vector<platform::ax::Value> slots;
      platform::ax::copyMultipleAttributeValues(e, textNames, 0, &slots);
      platform::ax::copyAttributeValue(e, "AXChildren", &children);
      if (children)
        if (auto* list = children->get<platform::ax::Array>())
          for (auto it = list->rbegin(); it != list->rend(); ++it) stack.push_back(*it->get<ElementRef>());
    }
  }
  setCounters(state, n);
}

// ---- parent walk ----------------------------------------------------------------------

void BM_ParentWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  loadChainDesktop(n);
  ElementRef field = platform::sim::elementWithId("field");
  for (auto _ : state) {
    dovrane::ContentWalk walk(dovrane::CollectionDirection::before, int64_t{1} << 40, kNever);
    dovrane::collectContentBefore(field, walk);
    std::string content = walk.content.str();
    benchmark::DoNotOptimize(content.data());
    if (walk.collectedChars < int64_t{kTextBytes / 2} * (n / 2)) state.SkipWithError("walk missed texts");
  }
  setCounters(state, n);
}

// The same calls as collectContentBefore: parent and its children per level, then the
// earlier sibling's text attributes and children.
void BM_ParentWalk_AXCallsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  loadChainDesktop(n);
  ElementRef field = platform::sim::elementWithId("field");
  const std::vector<std::string> textNames{"AXRole", "AXValue", "AXTitle", "AXIdentifier"};
  for (auto _ : state) {
    ElementRef current = field;
    for (;;) {
      std::optional<platform::ax::Value> parent, children;
      platform::ax::copyAttributeValue(current, "AXParent", &parent);
      if (!parent || !parent->get<ElementRef>()) break;
      ElementRef p = *parent->get<ElementRef>();
      platform::ax::copyAttributeValue(p, "AXChildren", &children);
      if (auto* list = children ? children->get<platform::ax::Array>() : nullptr) {
        for (std::size_t i = 0; i < list->size(); ++i) {
          if (!platform::ax::equal(*(*list)[i].get<ElementRef>(), current)) {
            std::vector<platform::ax::Value> slots;
            std::optional<platform::ax::Value> grandchildren;
            platform::ax::copyMultipleAttributeValues(*(*list)[i].get<ElementRef>(), textNames, 0, &slots);
            platform::ax::copyAttributeValue(*(*list)[i].get<ElementRef>(), "AXChildren", &grandchildren);
          } else {
            break;
          }
        }
      }
      current = p;
    }
  }
  setCounters(state, n);
}

// ---- the visited set on its own ------------------------------------------------------

void BM_ElementSet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  loadBroadDesktop(n);
  std::vector<ElementRef> elements;
  std::vector<ElementRef> stack{platform::sim::elementWithId("win")};
  while (!stack.empty()) {
    ElementRef e = std::move(stack.back());
    stack.pop_back();
    if (auto children = dovrane::ax::elementListAttribute(e, "AXChildren"))
      for (auto& c : *children) stack.push_back(c);
    elements.push_back(std::move(e));
  }
  for (auto _ : state) {
    dovrane::ax::ElementSet set;
    for (const auto& e : elements) benchmark::DoNotOptimize(set.insert(e));
  }
  setCounters(state, n);
}

#define DN_WALK_BENCH(fn) BENCHMARK(fn)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0)
DN_WALK_BENCH(BM_VisibleText);
DN_WALK_BENCH(BM_VisibleText_AXCallsOnly);
DN_WALK_BENCH(BM_SubtreeWalk);
DN_WALK_BENCH(BM_SubtreeWalk_AXCallsOnly);
DN_WALK_BENCH(BM_ParentWalk);
DN_WALK_BENCH(BM_ParentWalk_AXCallsOnly);
DN_WALK_BENCH(BM_ElementSet);

}  // namespace

BENCHMARK_MAIN();
