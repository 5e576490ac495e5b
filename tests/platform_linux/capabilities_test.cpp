// The capability report on the private X11 desktop: every service with today's mechanism,
// the window manager named.
#include "private_desktop.h"
#include "tree_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(X11Capabilities, EveryServiceHasItsMechanism) {
  DN_REQUIRE_PRIVATE_DESKTOP();
  if (dn_test::env("DISPLAY").empty()) GTEST_SKIP() << "needs the X11 desktop";
  const std::string out = dn_test::capture("env DN_PLATFORM=linux '" + dn_test::besideExecutable(DN_CAPABILITIES_PROBE) + "'");
  const std::string key = "capabilities=";
  ASSERT_EQ(out.rfind(key, 0), 0u) << out;
  const auto report = nlohmann::json::parse(out.substr(key.size()), nullptr, false);
  ASSERT_TRUE(report.is_object()) << out;
  EXPECT_EQ(report["session"], "x11");
  EXPECT_EQ(report["sessionDecidedBy"], "default");
  EXPECT_EQ(report["display"], dn_test::env("DISPLAY"));
  EXPECT_EQ(report["compositor"], "Openbox");
  EXPECT_FALSE(report.contains("protocols"));
  for (const auto& [service, entry] : report["services"].items()) {
    SCOPED_TRACE(service);
    EXPECT_EQ(entry["available"], true) << entry.dump();
    EXPECT_TRUE(entry["mechanism"].is_string()) << entry.dump();
  }
  EXPECT_EQ(report["services"].size(), 11u);
  EXPECT_NE(report["services"]["postingKeys"]["mechanism"].get<std::string>().find("XTest"), std::string::npos);
}

}  // namespace
