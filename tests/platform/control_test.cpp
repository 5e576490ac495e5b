// The C control surface: argument checks, result codes, the reason of the last failure,
// and ownership of returned strings.
#include "desktop_fixture.h"
#include "tree_paths.h"

#include <simdesk.h>

#include <platform/clock.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using desktop_test::DesktopTest;

// Exercises the C control functions as a C caller would: call, compare the result code, then read
// the last error before another call can replace it. Effects are confirmed through snapshots or
// the platform API. A snapshot is a string the caller must hand back with simdesk_free, so tests
// parse or copy it before freeing it.
class ControlTest : public DesktopTest {};

TEST_F(ControlTest, LoadReportsCodesAndReasons) {
  struct Case {
    const char* name;
    const char* json;
    int code;
    const char* reasonMentions;
  };
  // The rows fail at successive stages. Byte C3 opens a two-byte UTF-8 sequence that 28 cannot
  // continue; "{" is good UTF-8 but unfinished JSON; frontmost 3 is good JSON but names no listed
  // application. The last row adds that application and loads.
  const Case cases[] = {
      {"null", nullptr, SIMDESK_ERR_ARGUMENT, "null"},
      {"ill-formed UTF-8", "{\"hostBundleId\": \"\xC3\x28\"}", SIMDESK_ERR_ARGUMENT, "UTF-8"},
      {"not JSON", "{", SIMDESK_ERR_NOT_JSON, "JSON"},
      {"invalid desktop", "{\"frontmost\": 3}", SIMDESK_ERR_INVALID, "frontmost"},
      {"valid", "{\"applications\": [{\"pid\": 3}], \"frontmost\": 3}", SIMDESK_OK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(simdesk_load(c.json), c.code);
    const char* reason = simdesk_last_error();
    ASSERT_NE(reason, nullptr);
    // An empty expected text is found in any reason, so the success row needs the exact comparison
    // below.
    EXPECT_NE(std::strstr(reason, c.reasonMentions), nullptr) << reason;
    if (c.code == SIMDESK_OK) { EXPECT_STREQ(reason, ""); }
  }
  EXPECT_EQ(simdesk_load_file(nullptr), SIMDESK_ERR_ARGUMENT);
  EXPECT_EQ(simdesk_load_file("/nonexistent/scenario.json"), SIMDESK_ERR_UNREADABLE_FILE);
  // A directory opens like a file and reads as nothing: still "cannot be read", not JSON.
  const std::string folder = ::testing::TempDir();
  EXPECT_EQ(simdesk_load_file(folder.c_str()), SIMDESK_ERR_UNREADABLE_FILE);
  EXPECT_NE(std::strstr(simdesk_last_error(), "directory"), nullptr) << simdesk_last_error();
}

// docs/scenario.md's snapshot example: its scenario, loaded, gives its snapshot exactly.
TEST_F(ControlTest, SnapshotMatchesTheDocumentedExample) {
  std::ifstream doc(dn_test::sourcePath("docs/scenario.md"));
  ASSERT_TRUE(doc) << "docs/scenario.md";
  std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
  // The surrounding newlines match only a whole heading line, not a mention in running text.
  const auto section = text.find("\n## Snapshot\n");
  ASSERT_NE(section, std::string::npos);
  std::vector<std::string> blocks;
  // Takes the first two JSON blocks after the heading: the scenario, then its expected snapshot.
  for (size_t at = section; blocks.size() < 2;) {
    const auto open = text.find("```json\n", at);
    ASSERT_NE(open, std::string::npos);
    const auto close = text.find("\n```\n", open);
    ASSERT_NE(close, std::string::npos);
    // The opening fence with its newline is 8 characters. With open at 100 and close at 150 this
    // takes 42 characters from 108, leaving out the newline before the closing fence.
    blocks.push_back(text.substr(open + 8, close - open - 8));
    at = close + 4;
  }
  ASSERT_EQ(simdesk_load(blocks[0].c_str()), SIMDESK_OK) << simdesk_last_error();
  char* snapshot = simdesk_snapshot();
  ASSERT_NE(snapshot, nullptr);
  // The pasteboard's change count goes on counting across this process's earlier loads;
  // the example shows a fresh process's.
  auto freshCount = [](std::string text) {
    // Replaces up to the comma but keeps it, so a count of 7 becomes 1 and the rest still matches
    // exactly.
    const auto at = text.find("\"changeCount\" : ");
    if (at != std::string::npos) text.replace(at, text.find(',', at) - at, "\"changeCount\" : 1");
    return text;
  };
  // The lambda takes a std::string copy, so the C string is untouched and can still be freed.
  EXPECT_EQ(freshCount(snapshot), blocks[1]);
  simdesk_free(snapshot);
}

TEST_F(ControlTest, LastErrorIsPerThread) {
  EXPECT_EQ(simdesk_load("nope"), SIMDESK_ERR_NOT_JSON);
  std::thread other([] {
    // A successful load clears the reason for this thread only; a shared reason would be empty
    // when the main thread looks again.
    EXPECT_EQ(simdesk_load("{}"), SIMDESK_OK);
    EXPECT_STREQ(simdesk_last_error(), "");
  });
  other.join();
  EXPECT_NE(std::strlen(simdesk_last_error()), 0u);
}

TEST_F(ControlTest, SnapshotIsOwnedByTheCaller) {
  ASSERT_EQ(simdesk_load(R"({"applications": [{"pid": 3, "name": "A"}], "frontmost": 3})"), SIMDESK_OK);
  char* text = simdesk_snapshot();
  ASSERT_NE(text, nullptr);
  // The parsed document holds its own copy of the data, so it does not depend on the text freed
  // below.
  auto snapshot = nlohmann::json::parse(text);
  EXPECT_EQ(snapshot["frontmost"]["name"], "A");
  simdesk_free(text);
  simdesk_free(nullptr);
}

TEST_F(ControlTest, ArgumentsOutOfRangeAreRefused) {
  // -1 and 256 are the nearest values outside 0 to 255.
  EXPECT_EQ(simdesk_press(-1, 1), SIMDESK_ERR_ARGUMENT);
  EXPECT_EQ(simdesk_press(256, 1), SIMDESK_ERR_ARGUMENT);
  EXPECT_EQ(simdesk_fail_nth(99, 1, 0), SIMDESK_ERR_ARGUMENT);
  EXPECT_EQ(simdesk_fail_nth(SIMDESK_FAULT_PASTEBOARD, 0, 0), SIMDESK_ERR_ARGUMENT);
  EXPECT_EQ(simdesk_wait_idle(NAN), SIMDESK_ERR_ARGUMENT);

  // Advancing the clock returns no code, so a refusal shows only as an unchanged total. Comparing
  // with the starting value allows for earlier advances.
  const double before = platform::clock::advancedBy();
  simdesk_advance_clock(NAN);
  simdesk_advance_clock(-5);
  EXPECT_EQ(platform::clock::advancedBy(), before);
  simdesk_advance_clock(2.5);
  EXPECT_EQ(platform::clock::advancedBy(), before + 2.5);

  // Serving the main run loop from another thread does nothing.
  std::thread other([] { simdesk_run(1000.0); });
  // Joining would be held up if the other thread really served the loop for 1000.0.
  other.join();
  simdesk_run(0.0);
}

TEST_F(ControlTest, TrustFaultsAndReset) {
  simdesk_set_trusted(0);
  EXPECT_FALSE(platform::ax::isProcessTrusted());
  simdesk_set_trusted(1);
  EXPECT_TRUE(platform::ax::isProcessTrusted());

  // Arms a failure for the first accessibility call, which the focus lookup then runs into and
  // returns null.
  EXPECT_EQ(simdesk_fail_nth(SIMDESK_FAULT_ACCESSIBILITY, 1, 1), SIMDESK_OK);
  EXPECT_EQ(desktop_test::focused(), nullptr);
  simdesk_reset();  // clears armed faults too
  std::optional<platform::ax::Value> v;
  // Succeeds only if the reset left no accessibility fault waiting for this call.
  EXPECT_EQ(platform::ax::copyAttributeValue(platform::ax::createSystemWide(), "AXRole", &v),
            platform::ax::kAXErrorSuccess);
}

TEST_F(ControlTest, PressAndWaitTypeIntoTheFocusedField) {
  ASSERT_EQ(simdesk_load(R"({"applications": [{"pid": 3, "windows": [{"children": [
      {"id": "f", "role": "AXTextField", "value": ""}]}], "focusedElement": "f"}], "frontmost": 3})"),
            SIMDESK_OK);
  ASSERT_EQ(simdesk_press(0, 1), SIMDESK_OK);
  ASSERT_EQ(simdesk_press(0, 0), SIMDESK_OK);
  // The typed letter must have arrived before the snapshot is taken; key 0 down and up gives "a".
  ASSERT_EQ(simdesk_wait_idle(10.0), SIMDESK_OK);
  char* text = simdesk_snapshot();
  EXPECT_EQ(nlohmann::json::parse(text)["focusedElement"]["value"], "a");
  simdesk_free(text);
}

}  // namespace
