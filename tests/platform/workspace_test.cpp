// Contract of the workspace, the on-screen window list and this process's identity.
#include "desktop_fixture.h"

#include <platform/workspace.h>

#include <unistd.h>

namespace {

using namespace platform::workspace;
using desktop_test::DesktopTest;

// The desk the tests start from. Its entries differ on purpose: the frontmost pid 503 is listed
// last, pid 502 is hidden and has no bundle id, Finder runs but is not installed, and Notes is
// installed with the pid 700 it takes once launched. Changing an entry shifts the counts and
// indices expected below.
const char* kDesk = R"({
  "hostBundleId": "com.example.host", "hostPid": 4242,
  "applications": [
    {"pid": 501, "name": "TextEdit", "bundleId": "com.apple.TextEdit", "bundlePath": "/System/Applications/TextEdit.app",
     "executablePath": "/System/Applications/TextEdit.app/Contents/MacOS/TextEdit",
     "windows": [{"id": "doc", "title": "Untitled", "position": [0, 25], "size": [800, 600], "windowNumber": 77}]},
    {"pid": 502, "name": "Helper", "activationPolicy": 1, "isHidden": true,
     "windows": [{"id": "hidden", "windowNumber": 78}]},
    {"pid": 503, "name": "Finder", "bundleId": "com.apple.finder", "bundlePath": "/System/Library/CoreServices/Finder.app",
     "windows": [{"id": "f", "title": "Home", "position": [5, 5], "size": [300, 200], "windowNumber": 12}]}
  ],
  "frontmost": 503,
  "installedApplications": [
    {"name": "Notes", "bundleId": "com.apple.Notes", "path": "/System/Applications/Notes.app", "pid": 700},
    {"name": "Broken.app", "bundleId": "com.example.broken", "path": "/Applications/Broken.app",
     "launchError": "Error Domain=NSOSStatusErrorDomain Code=-10827 \"kLSNoExecutableErr\""},
    {"name": "TextEdit", "bundleId": "com.apple.TextEdit", "path": "/System/Applications/TextEdit.app"}
  ]
})";

class WorkspaceTest : public DesktopTest {
 protected:
  // The base fixture is set up before the desk is loaded. A test that needs another desk calls
  // load again, and its later reads answer from the new one.
  void SetUp() override {
    DesktopTest::SetUp();
    load(kDesk);
  }
};

TEST_F(WorkspaceTest, RunningApplicationsAndTheFrontmostOne) {
  auto front = frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, 503);
  EXPECT_TRUE(front->isActive);
  auto all = runningApplications();
  // The list keeps the order of the JSON, so index 0 is pid 501 although 503 is in front.
  ASSERT_EQ(all.size(), 3u);
  const auto& textEdit = all[0];
  EXPECT_EQ(textEdit.localizedName, "TextEdit");
  EXPECT_EQ(textEdit.bundleIdentifier, "com.apple.TextEdit");
  EXPECT_EQ(textEdit.executablePath, "/System/Applications/TextEdit.app/Contents/MacOS/TextEdit");
  EXPECT_FALSE(textEdit.isActive);
  EXPECT_EQ(all[1].activationPolicy, 1);
  EXPECT_TRUE(all[1].isHidden);
  // A missing bundleId reads as nullopt, not as an empty string.
  EXPECT_EQ(all[1].bundleIdentifier, std::nullopt);

  // Without "frontmost" no application is in front, even when exactly one is running.
  load(R"({"applications": [{"pid": 1}]})");
  EXPECT_EQ(frontmostApplication(), std::nullopt);
}

TEST_F(WorkspaceTest, LookupByBundleIdentifierAndByName) {
  struct Case {
    const char* name;
    std::optional<std::string> found;
    std::optional<std::string> expected;
  };
  // The lookups run while the table is built, so the loop only compares stored results. Finder's
  // path can come only from the running application's bundlePath. For names, a ".app" suffix is
  // ignored both in the question and in the listed name, and Broken is found although it cannot be
  // launched.
  const Case cases[] = {
      {"installed, by bundle id", urlForApplicationWithBundleIdentifier("com.apple.Notes"), "/System/Applications/Notes.app"},
      {"running only, by bundle id", urlForApplicationWithBundleIdentifier("com.apple.finder"),
       "/System/Library/CoreServices/Finder.app"},
      {"bundle ids are case-sensitive", urlForApplicationWithBundleIdentifier("com.apple.notes"), std::nullopt},
      {"by name", fullPathForApplication("Notes"), "/System/Applications/Notes.app"},
      {"by name with .app", fullPathForApplication("Notes.app"), "/System/Applications/Notes.app"},
      {"listed with .app, asked without", fullPathForApplication("Broken"), "/Applications/Broken.app"},
      {"unknown name", fullPathForApplication("Nothing"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.found, c.expected);
  }
}

TEST_F(WorkspaceTest, LaunchingAddsARunningApplicationOrDescribesTheError) {
  auto launched = launchApplicationAtPath("/System/Applications/Notes.app");
  ASSERT_TRUE(launched.application) << launched.error->description;
  // The pid is the one in the installed entry. The launch also puts the application in front and
  // takes the running count from 3 to 4.
  EXPECT_EQ(launched.application->processIdentifier, 700);
  EXPECT_EQ(launched.application->localizedName, "Notes");
  EXPECT_EQ(frontmostApplication()->processIdentifier, 700);
  EXPECT_EQ(runningApplications().size(), 4u);
  // The new process answers accessibility messages, without windows yet.
  EXPECT_EQ(desktop_test::string(platform::ax::createApplication(700), "AXTitle"), "Notes");

  // Launching a running application activates it.
  auto again = launchApplicationAtPath("/System/Applications/TextEdit.app");
  ASSERT_TRUE(again.application);
  // TextEdit's installed entry has no pid, so 501 can only be the process already running, and the
  // count stays at 4.
  EXPECT_EQ(again.application->processIdentifier, 501);
  EXPECT_EQ(runningApplications().size(), 4u);

  auto broken = launchApplicationAtPath("/Applications/Broken.app");
  EXPECT_FALSE(broken.application);
  ASSERT_TRUE(broken.error);
  // launchError comes back word for word, with the JSON escapes around the symbol name undone.
  EXPECT_EQ(broken.error->description, "Error Domain=NSOSStatusErrorDomain Code=-10827 \"kLSNoExecutableErr\"");

  auto missing = launchApplicationAtPath("/Applications/Missing.app");
  ASSERT_TRUE(missing.error);
  // For a path that is not installed only the mention of the path is required, not the wording.
  EXPECT_NE(missing.error->description.find("Missing.app"), std::string::npos);
}

TEST_F(WorkspaceTest, ThisProcess) {
  EXPECT_EQ(mainBundleIdentifier(), "com.example.host");
  EXPECT_EQ(currentProcessIdentifier(), 4242);
  load("{}");
  // An empty desk has no bundle id to report, while the pid falls back to that of the real
  // process.
  EXPECT_EQ(mainBundleIdentifier(), std::nullopt);
  EXPECT_EQ(currentProcessIdentifier(), static_cast<int32_t>(::getpid()));
}

TEST_F(WorkspaceTest, WindowListFollowsTheApplicationsUnlessGiven) {
  // Derived: front to back, the frontmost application's windows first, hidden ones left out.
  auto derived = copyOnScreenWindowInfo();
  ASSERT_TRUE(derived);
  // Two of the three windows remain: 12 from the frontmost pid 503, then 77 from pid 501. Window
  // 78 is dropped because its application is hidden.
  ASSERT_EQ(derived->size(), 2u);
  EXPECT_EQ((*derived)[0].windowNumber, 12u);
  EXPECT_EQ((*derived)[1].ownerPID, 501);
  EXPECT_EQ((*derived)[1].y, 25);
  EXPECT_EQ((*derived)[1].width, 800);
  EXPECT_EQ((*derived)[1].name, "Untitled");
  EXPECT_EQ((*derived)[1].ownerName, "TextEdit");

  // This desk has no applications, so owner, layer and bounds can come only from the given entry.
  // The fraction in x must survive.
  load(R"({"onScreenWindows": [{"ownerPID": 501, "windowNumber": 77, "layer": 3,
            "bounds": {"x": 0.5, "y": 25, "width": 800, "height": 600}, "ownerName": "TextEdit"}]})");
  auto given = copyOnScreenWindowInfo();
  ASSERT_TRUE(given);
  ASSERT_EQ(given->size(), 1u);
  EXPECT_EQ((*given)[0].x, 0.5);
  EXPECT_EQ((*given)[0].layer, 3);
  EXPECT_EQ((*given)[0].name, std::nullopt);

  // An explicit null is not the same as a missing key: the missing key derives the list, null
  // makes the call return no list at all.
  load(R"({"onScreenWindows": null})");
  EXPECT_EQ(copyOnScreenWindowInfo(), std::nullopt);
}

}  // namespace
