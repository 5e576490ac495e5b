// The Secret Service keychain: the item contract, what secret-tool sees, and the faults that
// must read as an unreadable keychain (never as "no item").
#include "private_desktop.h"

#include <secret/keychain.h>

#include <random>

#include <unistd.h>

namespace {

using namespace platform::keychain;
namespace linuxkc = platform::linuxdesk::keychain;
using dn_test::secondsFor;

// A query no other test (or run) uses.
GenericPasswordQuery freshQuery() {
  // Seeded once per process, then each call draws a new number: a tag of 42 gives the service
  // com.example.test42.deviceIdentifier. Stored items outlive a call and even a daemon restart, so
  // fixed names could meet leftovers and turn an add into a duplicate.
  static std::mt19937_64 random{std::random_device{}()};
  const std::string tag = std::to_string(random());
  return {"com.example.test" + tag + ".deviceIdentifier", "com.example.test" + tag + ".security.auth_key"};
}

GenericPasswordItem itemFor(const GenericPasswordQuery& q, std::string text) {
  return {q.service, q.account, std::vector<uint8_t>(text.begin(), text.end()), Accessibility::WhenUnlocked};
}

// Hands back the data and the status separately, because empty data alone does not tell a missing
// item (errSecItemNotFound) from an unreadable keychain (errSecNotAvailable or
// errSecInteractionNotAllowed).
std::optional<std::vector<uint8_t>> read(const GenericPasswordQuery& q, OSStatus* status) {
  std::optional<std::vector<uint8_t>> data;
  *status = linuxkc::copyMatchingData(q, &data);
  return data;
}

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

constexpr double kBound = 4.0;  // seconds: the 3-second limit plus slack

class SecretKeychain : public ::testing::Test {
 protected:
  void SetUp() override { DN_REQUIRE_PRIVATE_DESKTOP(); }
};

TEST_F(SecretKeychain, ItemContract) {
  const auto q = freshQuery();
  OSStatus status = 0;
  EXPECT_FALSE(read(q, &status));
  EXPECT_EQ(status, errSecItemNotFound);
  EXPECT_EQ(linuxkc::deleteItems(q), errSecItemNotFound);

  EXPECT_EQ(linuxkc::addItem(itemFor(q, "0D6B1D4A-9A2B-4C1E-8F00-1234567890AB")), errSecSuccess);
  // The refused duplicate must leave the stored data alone, so the read that follows still expects
  // the first value.
  EXPECT_EQ(linuxkc::addItem(itemFor(q, "other")), errSecDuplicateItem);
  EXPECT_EQ(read(q, &status), bytes("0D6B1D4A-9A2B-4C1E-8F00-1234567890AB"));
  EXPECT_EQ(status, errSecSuccess);

  // Another account of the same service is another item.
  EXPECT_FALSE(read({q.service, q.account + ".other"}, &status));
  EXPECT_EQ(status, errSecItemNotFound);

  EXPECT_EQ(linuxkc::deleteItems(q), errSecSuccess);
  EXPECT_FALSE(read(q, &status));
  EXPECT_EQ(status, errSecItemNotFound);
  // The item is already deleted here, so errSecParam rather than errSecItemNotFound shows that the
  // null output is reported ahead of the missing item.
  EXPECT_EQ(linuxkc::copyMatchingData(q, nullptr), errSecParam);
}

TEST_F(SecretKeychain, BinaryDataRoundTrips) {
  const auto q = freshQuery();
  // The zero bytes would cut the data short if it were handled as a C string (to nothing at all,
  // since the first byte is zero), and 0xff and 0xfe never occur in valid UTF-8.
  GenericPasswordItem item{q.service, q.account, {0x00, 0xff, 0xfe, 0x41, 0x00}, Accessibility::WhenUnlocked};
  ASSERT_EQ(linuxkc::addItem(item), errSecSuccess);
  OSStatus status = 0;
  EXPECT_EQ(read(q, &status), item.data);
  EXPECT_EQ(linuxkc::deleteItems(q), errSecSuccess);
}

TEST_F(SecretKeychain, SecretToolShowsTheItemUnderItsSchema) {
  const auto q = freshQuery();
  ASSERT_EQ(linuxkc::addItem(itemFor(q, "0D6B1D4A-9A2B-4C1E-8F00-1234567890AB")), errSecSuccess);
  // Looking the item up by service and account shows that both are stored as searchable
  // attributes. Both output streams are captured, so it does not matter which one a line is
  // printed on.
  const std::string shown = dn_test::capture("secret-tool search service '" + q.service + "' account '" + q.account +
                                             "' 2>&1");
  EXPECT_NE(shown.find("secret = 0D6B1D4A-9A2B-4C1E-8F00-1234567890AB"), std::string::npos) << shown;
  EXPECT_NE(shown.find("label = " + q.service + " (" + q.account + ")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("schema = com.dictation.GenericPassword"), std::string::npos) << shown;
  EXPECT_EQ(linuxkc::deleteItems(q), errSecSuccess);
}

// The item survives the daemon going away and coming back; while it is gone the keychain
// is unreadable, not empty.
TEST_F(SecretKeychain, NoSecretServiceIsUnreadableNotEmpty) {
  const auto q = freshQuery();
  ASSERT_EQ(linuxkc::addItem(itemFor(q, "kept")), errSecSuccess);
  for (const char* how : {"stop", "kill"}) {
    SCOPED_TRACE(how);
    // Lasts for one pass of the loop; the service has to be back when it goes out of scope, as the
    // final read needs it.
    dn_test::ServiceDown down("keyring", how);
    OSStatus status = 0;
    EXPECT_LT(secondsFor([&] { EXPECT_FALSE(read(q, &status)); }), kBound);
    EXPECT_EQ(status, errSecNotAvailable);
    EXPECT_EQ(linuxkc::deleteItems(q), errSecNotAvailable);
    // Must fail without effect: the read after the loop still expects "kept".
    EXPECT_EQ(linuxkc::addItem(itemFor(q, "replacement")), errSecNotAvailable);
  }
  OSStatus status = 0;
  EXPECT_EQ(read(q, &status), bytes("kept"));
  EXPECT_EQ(linuxkc::deleteItems(q), errSecSuccess);
}

// Locked between two calls: nothing is unlocked, prompted for, deleted or replaced.
TEST_F(SecretKeychain, LockedKeyringIsUnreadableAndLeftAlone) {
  const auto q = freshQuery();
  ASSERT_EQ(linuxkc::addItem(itemFor(q, "kept")), errSecSuccess);
  OSStatus status = 0;
  ASSERT_EQ(read(q, &status), bytes("kept"));
  {
    // Restarting the daemon unlocks the login keyring again (with-desktop's password).
    struct Relock {
      // As a destructor this also runs when an ASSERT below returns early, so the keyring is not
      // left locked for later tests.
      ~Relock() { EXPECT_TRUE(dn_test::ctl("stop", "keyring") && dn_test::ctl("start", "keyring")); }
    } relock;
    ASSERT_TRUE(dn_test::ctl("lock", "keyring"));
    EXPECT_LT(secondsFor([&] { EXPECT_FALSE(read(q, &status)); }), kBound);
    EXPECT_EQ(status, errSecInteractionNotAllowed);
    EXPECT_EQ(linuxkc::deleteItems(q), errSecInteractionNotAllowed);
    // A fresh query, so that the lock is the only reason to refuse and not a duplicate.
    EXPECT_EQ(linuxkc::addItem(itemFor(freshQuery(), "new")), errSecInteractionNotAllowed);
  }
  // Relock has run by now, so the original value shows that the refused delete changed nothing.
  EXPECT_EQ(read(q, &status), bytes("kept"));
  EXPECT_EQ(linuxkc::deleteItems(q), errSecSuccess);
}

TEST_F(SecretKeychain, HungSecretServiceAnswersWithinTheBound) {
  const auto q = freshQuery();
  // A paused daemon still exists but does not reply, so the call ends only by its own time limit,
  // unlike the stopped or killed daemon above.
  dn_test::ServicePaused paused("keyring");
  OSStatus status = 0;
  const double seconds = secondsFor([&] { read(q, &status); });
  EXPECT_LT(seconds, kBound);
  EXPECT_EQ(status, errSecNotAvailable);
}

// Runs in a child process of NoSessionBusIsUnreadable, which chooses its bus address: GIO
// keeps one session-bus connection per process, so only a new process meets "no bus".
TEST(SecretKeychainChild, WithoutSessionBus) {
  // In an ordinary run the variable is unset and the test skips, since with a working bus its
  // expectations would not hold.
  if (dn_test::env("DN_TEST_NO_BUS_CHILD") != "1") GTEST_SKIP() << "runs as a child of NoSessionBusIsUnreadable";
  const auto q = freshQuery();
  OSStatus status = 0;
  EXPECT_LT(secondsFor([&] { read(q, &status); }), kBound);
  EXPECT_EQ(status, errSecNotAvailable);
  EXPECT_EQ(linuxkc::addItem(itemFor(q, "x")), errSecNotAvailable);
  EXPECT_EQ(linuxkc::deleteItems(q), errSecNotAvailable);
}

TEST_F(SecretKeychain, NoSessionBusIsUnreadable) {
  // The pid is spelled out because /proc/self would name the readlink process that the shell
  // starts, not this test.
  const std::string self = dn_test::capture("readlink /proc/" + std::to_string(::getpid()) + "/exe");
  // With no address set, GIO would look for a bus socket in XDG_RUNTIME_DIR, so that points
  // elsewhere too. The variable and the filter must match the child test exactly: a skipped test
  // or an empty selection also exits with 0.
  const std::string child = "DN_TEST_NO_BUS_CHILD=1 XDG_RUNTIME_DIR=\"$DN_DESKTOP_DIR/no-runtime\" '" +
                            self.substr(0, self.find('\n')) + "' --gtest_filter=SecretKeychainChild.WithoutSessionBus";
  // One address that is dead and one that is not set at all. The assignments that open `child`
  // work after either prefix: the shell applies them in the first case, env in the second.
  for (const std::string& bus : {"DBUS_SESSION_BUS_ADDRESS='" + dn_test::deadBusAddress() + "' ",
                                 std::string("env -u DBUS_SESSION_BUS_ADDRESS ")}) {
    SCOPED_TRACE(bus);
    EXPECT_EQ(dn_test::shell(bus + child + " >/dev/null 2>&1"), 0);
  }
}

}  // namespace
