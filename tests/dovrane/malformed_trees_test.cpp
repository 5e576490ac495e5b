// Trees a badly behaved application may expose: elements among their own descendants,
// parent chains that loop, and chains 100,000 elements deep. Every walk ends, reads each
// element's text at most once, and keeps off the call stack.
#include "desktop_fixture.h"

#include <dovrane.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace dovrane_test;

std::string take(char* result) {
  EXPECT_NE(result, nullptr);
  std::string text = result ? result : "";
  freeString(result);
  return text;
}

json ref(const std::string& id) { return {{"ref", id}}; }

json field() { return {{"id", "field"}, {"role", "AXTextField"}, {"value", "typed"}}; }

json withChildren(json e, json children) {
  e["children"] = std::move(children);
  return e;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (!text.empty()) lines.push_back(text.substr(start));
  return lines;
}

// window: [ "A" (lists the window, itself and the group), group g: [ "B" (lists g), field,
// "C" (lists the window) ], "D" (lists itself and g) ]
json cyclicWindow() {
  return {{"id", "win"},
          {"children",
           {withChildren(staticText("A", "a"), {ref("win"), ref("a"), ref("g")}),
            group({withChildren(staticText("B", "b"), {ref("g")}), field(),
                   withChildren(staticText("C", "c"), {ref("win")})},
                  "g"),
            withChildren(staticText("D", "d"), {ref("d"), ref("g")})}}};
}

TEST(MalformedTrees, SubtreesThatContainTheirAncestors) {
  loadDesktop(oneWindowDesktop(cyclicWindow(), "field"));
  testing::internal::CaptureStdout();

  // No timeout: only remembering the elements met can end these walks.
  auto content = json::parse(take(getFocusedElementRelatedContent(1000, 1000, 0)));
  EXPECT_EQ(content["beforeContent"], "A\nB");
  const auto after = linesOf(content["afterContent"]);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), "C");
  for (const char* text : {"C", "D"}) EXPECT_EQ(std::count(after.begin(), after.end(), text), 1) << text;
  for (const auto& line : after) EXPECT_EQ(std::count(after.begin(), after.end(), line), 1) << line;

  EXPECT_EQ(take(getFocusedVisibleText(1000, 0)), "A\nB\ntyped\nCD");
  testing::internal::GetCapturedStdout();
}

TEST(MalformedTrees, BrowserWindowWithACycleHasNoPage) {
  loadDesktop(oneWindowDesktop(cyclicWindow(), "field", {{"bundleId", "com.google.Chrome"}}));
  auto info = json::parse(take(getFocusedAppInfo()));
  EXPECT_EQ(info["isWebBrowser"], true);
  EXPECT_FALSE(info.contains("webURL"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(take(getFocusedVisibleText(1000, 0)), "A\nB\ntyped\nCD");
  testing::internal::GetCapturedStdout();
}

TEST(MalformedTrees, ParentChainsThatLoop) {
  // g's parent is h and h's parent is g; h also lists g among its children.
  json window = {{"children",
                  {staticText("W"), group({staticText("B"), field(), staticText("C")}, "g"),
                   group({ref("g"), staticText("H")}, "h")}}};
  window["children"][1]["parent"] = "h";
  window["children"][2]["parent"] = "g";
  loadDesktop(oneWindowDesktop(window, "field"));
  EXPECT_EQ(json::parse(take(getFocusedElementRelatedContent(1000, 1000, 0))),
            (json{{"beforeContent", "B"}, {"afterContent", "C\nH"}}));

  // An element that is its own parent.
  json self = field();
  self["parent"] = "field";
  loadDesktop(oneWindowDesktop({{"children", {staticText("W"), self}}}, "field"));
  EXPECT_EQ(take(getFocusedElementRelatedContent(1000, 1000, 0)), R"({"beforeContent":"","afterContent":""})");
}

// The focused window holds a chain c0 -> c1 -> ... -> c(n-1) -> field, defined flat in a
// second window with parent overrides so that the chain itself is well formed. Every
// 10,000th link has a text before ("b<i>") and after ("a<i>") the next link.
json deepChainDesktop(int n) {
  json store = json::array();
  for (int i = 0; i < n; ++i) {
    const std::string next = i + 1 < n ? "c" + std::to_string(i + 1) : "field";
    json children = json::array({ref(next)});
    if (i % 10000 == 0)
      children = json::array({staticText("b" + std::to_string(i)), ref(next), staticText("a" + std::to_string(i))});
    store.push_back({{"id", "c" + std::to_string(i)},
                     {"role", "AXGroup"},
                     {"parent", i == 0 ? std::string("win") : "c" + std::to_string(i - 1)},
                     {"children", children}});
  }
  json f = field();
  f["parent"] = "c" + std::to_string(n - 1);
  store.push_back(f);
  json app = {{"pid", kPid},
              {"name", "Deep"},
              {"windows", {{{"id", "win"}, {"children", {ref("c0")}}}, {{"id", "store"}, {"children", store}}}},
              {"focusedWindow", "win"},
              {"mainWindow", "win"},
              {"focusedElement", "field"}};
  return {{"applications", {app}}, {"frontmost", kPid}};
}

TEST(MalformedTrees, ChainOneHundredThousandDeep) {
  constexpr int kDepth = 100000;
  loadDesktop(deepChainDesktop(kDepth));
  std::string expectedBefore, expectedAfter;
  for (int i = 0; i < kDepth; i += 10000) {
    expectedBefore += (expectedBefore.empty() ? "" : "\n") + std::string("b") + std::to_string(i);
    expectedAfter = "a" + std::to_string(i) + (expectedAfter.empty() ? "" : "\n") + expectedAfter;
  }
  EXPECT_EQ(json::parse(take(getFocusedElementRelatedContent(1000000, 1000000, 0))),
            (json{{"beforeContent", expectedBefore}, {"afterContent", expectedAfter}}));

  // The visible text stops fifty levels down: only the first link's texts.
  testing::internal::CaptureStdout();
  EXPECT_EQ(take(getFocusedVisibleText(1000000, 0)), "b0\na0");
  testing::internal::GetCapturedStdout();
}

}  // namespace
