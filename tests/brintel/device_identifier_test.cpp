// The device identifier: every state of the two stores, convergence, hostile files,
// unwritable homes, overlapping first calls.
#include <brintel.h>

#include <platform/keychain.h>
#include <platform/sim/keychain.h>

#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using brintel_test::DesktopTest;
namespace fs = std::filesystem;
namespace kc = platform::sim::keychain;

// Tests that load no host bundle identifier expect both stores under this name: it is the cache
// directory's name and the prefix of the keychain item's service and account.
constexpr const char* kBundle = DN_FALLBACK_BUNDLE_ID;
// Two valid upper-case identifiers that differ, so a returned value tells which store it came
// from. Both contain hex letters, so lower() gives a text that really differs.
const std::string kK = "6F1B3C2A-9D4E-4F5A-8B7C-1D2E3F4A5B6C";
const std::string kF = "0A1B2C3D-4E5F-4A6B-9C8D-7E6F5A4B3C2D";

// The length is tested first, which keeps the reads of index 14 (version) and 19 (variant) in
// range. In kK those are the '4' of "4F5A" and the '8' of "8B7C".
bool isUpperV4(const std::string& id) {
  if (id.size() != 36 || id[14] != '4' || std::string("89AB").find(id[19]) == std::string::npos) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // At the four hyphen positions only '-' passes; elsewhere only 0-9 and A-F do, so a lower-case
    // identifier fails here.
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A temporary user data directory (the Application Support of these tests) and the keychain.
class DeviceId : public DesktopTest {
 protected:
  // The data directory is only named here, not created, so a test starts with neither file nor
  // directory and the first write has to make them.
  void SetUp() override {
    DesktopTest::SetUp();
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/brintel-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    setDataHome(root_ + "/data");
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(root_, ignored);
    DesktopTest::TearDown();
  }

  // The environment variable steers the library and dataHome_ steers the helpers' paths. Change
  // them together, or the helpers look in a different directory from the one in use.
  void setDataHome(const std::string& path) {
    dataHome_ = path;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  std::string directory() const { return dataHome_ + "/" + kBundle; }
  std::string cachePath() const { return directory() + "/device.cache"; }

  void writeCache(const std::string& bytes) {
    fs::create_directories(directory());
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // next call. No newline is added.
    std::ofstream(cachePath(), std::ios::binary) << bytes;
  }
  std::optional<std::string> cache() const {
    std::ifstream in(cachePath(), std::ios::binary);
    // Opening a directory for reading can succeed, hence the extra test. An empty file gives an
    // empty string, not nullopt, so "empty" and "missing" stay distinct.
    if (!in || fs::is_directory(cachePath())) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Absent data with present left true still makes an item, one without data. With present false
  // an empty list is handed over.
  static void setKeychain(std::optional<std::vector<uint8_t>> data, bool present = true) {
    std::vector<kc::StoredItem> items;
    if (present) items.push_back({std::string(kBundle) + ".deviceIdentifier", std::string(kBundle) + ".security.auth_key",
                                  std::move(data)});
    kc::setItems(std::move(items));
  }
  static void setKeychainText(const std::string& text) { setKeychain(std::vector<uint8_t>(text.begin(), text.end())); }
  // Matches service and account as well as data. A missing item and an item without data both give
  // nullopt, so callers cannot tell these two apart.
  static std::optional<std::string> keychain() {
    for (const auto& item : kc::items())
      if (item.service == std::string(kBundle) + ".deviceIdentifier" &&
          item.account == std::string(kBundle) + ".security.auth_key" && item.data)
        return std::string(item.data->begin(), item.data->end());
    return std::nullopt;
  }
  // Only adds and deletes count as writes. Tests compare two readings taken around a call, never
  // the absolute number.
  static long keychainWrites() { return kc::operationCount(kc::Operation::Add) + kc::operationCount(kc::Operation::Delete); }

  // A fingerprint of the cache file that any rewrite changes (an atomic write is a new inode).
  std::optional<std::pair<ino_t, std::string>> cacheIdentity() const {
    struct stat info {};
    if (::stat(cachePath().c_str(), &info) != 0) return std::nullopt;
    // The text catches a change made in place, which keeps the inode; the inode catches a
    // replacement with equal bytes.
    return std::make_pair(info.st_ino, cache().value_or(""));
  }

  // Every path under the temporary root.
  std::set<std::string> tree() const {
    std::set<std::string> paths;
    std::error_code ignored;
    // Errors end the walk instead of throwing. Symbolic links are listed but not followed, and the
    // root itself is not in the set.
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      paths.insert(it->path().string());
    return paths;
  }

  // The caller owns the returned C string and must free it, so it is copied first. A null result
  // is recorded as a failure and read as an empty string, which lets the test go on.
  static std::string call() {
    char* id = getDeviceId();
    EXPECT_NE(id, nullptr);
    std::string copy = id ? id : "";
    std::free(id);
    return copy;
  }

  std::string root_;
  std::string dataHome_;
};

// One starting state of the two stores, what the call returns and what it leaves.
struct StateCase {
  const char* name;
  std::optional<std::string> keychain;  // bytes of the item; none: no item
  std::optional<std::string> file;      // bytes of the cache file; none: no file (nor directory)
  const char* returns;                  // "K", "k" (K in lower case), "F" or "new"
  const char* keychainAfter;            // "K", "F", "new", "same" (untouched) or "none"
  const char* fileAfter;                // the same for the cache file
  // An empty optional forces nothing. A forced status stays in place for both calls of a row.
  std::optional<int32_t> forcedCopy = std::nullopt;  // statuses the keychain is made to answer
  std::optional<int32_t> forcedDelete = std::nullopt;
  std::optional<int32_t> forcedAdd = std::nullopt;
  // Needed because an empty `keychain` already means "no item", which leaves no value for an item
  // that exists but has no data.
  bool noData = false;
};

// A readable, valid keychain identifier wins, in its own letter case, and the file is made to
// follow. White space around an identifier is tolerated: K plus a newline is returned as K and the
// file is not rewritten, whereas a lower-case copy of K counts as different and is replaced.
TEST_F(DeviceId, EveryStateOfTheStoresIsRepaired) {
  const std::vector<StateCase> table = {
      {"both equal", kK, kK, "K", "same", "same"},
      {"file differs", kK, kF, "K", "same", "K"},
      {"file is a lower-case copy", kK, lower(kK), "K", "same", "K"},
      {"file with a newline", kK, kK + "\n", "K", "same", "same"},
      {"file surrounded by white space", kK, "  \t" + kK + " \r\n", "K", "same", "same"},
      {"file missing", kK, std::nullopt, "K", "same", "K"},
      {"file empty", kK, "", "K", "same", "K"},
      {"file blank", kK, " \n\t ", "K", "same", "K"},
      {"file not a UUID", kK, "not-a-device-id", "K", "same", "K"},
      {"file with a UUID inside other text", kK, "id=" + kK, "K", "same", "K"},
      {"file not UTF-8", kK, "\xff\xfe" + kK, "K", "same", "K"},
      {"keychain with a newline", kK + "\n", kK, "K", "same", "same"},
      {"keychain lower case, file upper", lower(kK), kK, "k", "same", "k"},
      {"keychain missing", std::nullopt, kF, "F", "F", "same"},
      {"keychain not a UUID", std::string("garbage"), kF, "F", "F", "same"},
      {"keychain not UTF-8", std::string("\xc3\x28\xff"), kF, "F", "F", "same"},
      {"keychain item without data", std::string(), kF, "F", "F", "same", std::nullopt, std::nullopt,
       std::nullopt, true},
      // An item the keychain refuses to read may hold the user's identifier: never replaced.
      {"keychain unreadable", kK, kF, "F", "same", "same", platform::keychain::errSecInteractionNotAllowed},
      {"keychain unreadable, no file", kK, std::nullopt, "new", "same", "new",
       platform::keychain::errSecInteractionNotAllowed},
      {"keychain unreadable, old item not deletable", kK, kF, "F", "same", "same",
       platform::keychain::errSecInteractionNotAllowed, platform::keychain::errSecAuthFailed},
      {"keychain missing, add refused", std::nullopt, kF, "F", "none", "same", std::nullopt, std::nullopt,
       platform::keychain::errSecNotAvailable},
      {"both missing", std::nullopt, std::nullopt, "new", "new", "new"},
      {"both invalid", std::string("x"), std::string("y"), "new", "new", "new"},
      {"both missing, add refused", std::nullopt, std::nullopt, "new", "none", "new", std::nullopt,
       std::nullopt, platform::keychain::errSecNotAvailable},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // SetUp runs once for the whole table, so each row has to clear the desktop and the data
    // directory itself, or it would inherit the stores of the row before.
    platform::sim::resetDesktop();
    fs::remove_all(dataHome_);
    if (row.keychain) setKeychain(std::vector<uint8_t>(row.keychain->begin(), row.keychain->end()));
    // Replaces the item with empty data set just above by one that has no data at all.
    if (row.noData) setKeychain(std::nullopt);
    if (row.file) writeCache(*row.file);
    kc::setStatus(kc::Operation::CopyMatching, row.forcedCopy);
    kc::setStatus(kc::Operation::Delete, row.forcedDelete);
    kc::setStatus(kc::Operation::Add, row.forcedAdd);
    // Snapshots come after the row's set-up and before the call, so "same" means unchanged from
    // what the call found.
    const auto keychainBefore = keychain();
    const auto fileBefore = cacheIdentity();

    const std::string id = call();
    auto expected = [&](const std::string& what) -> std::optional<std::string> {
      if (what == "K") return kK;
      if (what == "k") return lower(kK);
      if (what == "F") return kF;
      // "new" stands for whatever the call returned, so a store expected to hold "new" must hold
      // that very identifier and not merely a valid one.
      return id;
    };
    if (std::string(row.returns) == "new") {
      EXPECT_TRUE(isUpperV4(id)) << id;
      // A valid shape is not enough: K must not leak out of a row where the keychain refused to be
      // read, nor F from anywhere.
      EXPECT_NE(id, kK);
      EXPECT_NE(id, kF);
    } else {
      EXPECT_EQ(id, expected(row.returns));
    }
    const std::string keychainAfter = row.keychainAfter;
    if (keychainAfter == "same") {
      EXPECT_EQ(keychain(), keychainBefore);
    } else if (keychainAfter == "none") {
      EXPECT_EQ(keychain(), std::nullopt);
    } else {
      EXPECT_EQ(keychain(), expected(keychainAfter));
    }
    const std::string fileAfter = row.fileAfter;
    if (fileAfter == "same") {
      // Compares inode and bytes, so even a rewrite with identical text fails. The other branch
      // looks at the text only, as a rewrite is expected there.
      EXPECT_EQ(cacheIdentity(), fileBefore);
    } else {
      EXPECT_EQ(cache(), expected(fileAfter));
    }

    // Nothing but the cache file in its directory, and no temporary left behind.
    for (const auto& path : tree())
      EXPECT_TRUE(path == root_ + "/data" || path == directory() || path == cachePath()) << path;

    // The next call returns the same identifier; once both stores agree, with no writes.
    const bool converged = keychain() == id && cache() == id && !row.forcedCopy && !row.forcedDelete && !row.forcedAdd;
    // Convergence compares exact bytes. In the row "file with a newline" the cache reads K plus
    // "\n", which is not equal to the identifier, so that row checks only that the second call
    // returns the same value.
    const long writesBefore = keychainWrites();
    const auto fileNow = cacheIdentity();
    // Also holds while statuses are still forced: with the add refused, for instance, the cache
    // file alone carries the new identifier to this call.
    EXPECT_EQ(call(), id);
    if (converged) {
      EXPECT_EQ(keychainWrites(), writesBefore);
      EXPECT_EQ(cacheIdentity(), fileNow);
    }
  }
}

TEST_F(DeviceId, NewIdentifierIsStoredTwiceAndKept) {
  const std::string id = call();
  EXPECT_TRUE(isUpperV4(id)) << id;
  EXPECT_EQ(keychain(), id);
  EXPECT_EQ(cache(), id);  // no newline
  const auto items = kc::items();
  // Fatal on failure, because the next line indexes the first item.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].accessible, platform::keychain::Accessibility::WhenUnlocked);

  const long writes = keychainWrites();
  const auto file = cacheIdentity();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(), id);
  EXPECT_EQ(keychainWrites(), writes);
  EXPECT_EQ(cacheIdentity(), file);

  // Identifiers are random.
  std::set<std::string> seen{id};
  for (int i = 0; i < 20; ++i) {
    platform::sim::resetDesktop();
    // Both stores must go before each round; one left behind would bring the old identifier back.
    fs::remove_all(dataHome_);
    const std::string next = call();
    EXPECT_TRUE(isUpperV4(next)) << next;
    seen.insert(next);
  }
  // Twenty fresh identifiers plus the first one make 21 distinct entries; a single repeat would
  // leave the set smaller.
  EXPECT_EQ(seen.size(), 21u);
}

TEST_F(DeviceId, FileSystemObstaclesNeverStopAnIdentifier) {
  // The keychain holds K throughout, so each call below must return K whatever occupies the cache
  // file's place.
  setKeychainText(kK);

  // A directory where the file should be: read fails, the write fails, the directory stays.
  fs::create_directories(cachePath() + "/inside");
  EXPECT_EQ(call(), kK);
  EXPECT_TRUE(fs::is_directory(cachePath() + "/inside"));
  // The one entry is the device.cache directory itself; a leftover temporary file would make it
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 1);  // no temporary

  // A 1 GB file (sparse) is refused unread and replaced.
  fs::remove_all(cachePath());
  {
    const int fd = ::open(cachePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file to 2^30 bytes sets its size without writing data, so the test costs
    // almost no disk space.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  EXPECT_EQ(call(), kK);
  EXPECT_EQ(cache(), kK);

  // A symbolic link in the file's place is replaced, its target left alone.
  const std::string elsewhere = root_ + "/elsewhere.txt";
  // The target holds a valid identifier other than K, so a write through the link would show up as
  // K in this file at the end.
  std::ofstream(elsewhere) << kF;
  fs::remove(cachePath());
  fs::create_symlink(elsewhere, cachePath());
  EXPECT_EQ(call(), kK);
  EXPECT_FALSE(fs::is_symlink(cachePath()));
  EXPECT_EQ(cache(), kK);
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kF);
}

TEST_F(DeviceId, UnwritableHomeStillGivesOneIdentifierFromTheKeychain) {
  // The data home lies below a regular file: no directory can ever be made there.
  std::ofstream(root_ + "/file") << "x";
  setDataHome(root_ + "/file/data");
  const auto before = tree();

  const std::string id = call();
  EXPECT_TRUE(isUpperV4(id));
  EXPECT_EQ(keychain(), id);
  EXPECT_EQ(call(), id);  // recovered from the keychain
  // The failed directory creation must not leave anything elsewhere under the root either.
  EXPECT_EQ(tree(), before);
}

TEST_F(DeviceId, NothingWritableGivesATemporaryIdentifierEachTime) {
  std::ofstream(root_ + "/file") << "x";
  setDataHome(root_ + "/file/data");
  // With the file path blocked as well, the identifier has nowhere to stay. The two calls must
  // then differ, which shows that the process does not remember an identifier on its own.
  kc::setStatus(kc::Operation::Add, platform::keychain::errSecNotAvailable);
  const std::string first = call();
  const std::string second = call();
  EXPECT_TRUE(isUpperV4(first));
  EXPECT_TRUE(isUpperV4(second));
  EXPECT_NE(first, second);
}

TEST_F(DeviceId, RelativeDataHomeIsIgnoredForTheHomeDirectory) {
  char pattern[] = "/tmp/brintel-user-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const char* oldHome = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  // HOME is restored straight after the call and before any check, so later tests do not inherit
  // the temporary home.
  const std::string id = call();
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");
  // With the relative path ignored, the data directory falls back to .local/share under HOME.
  std::ifstream in(home + "/.local/share/" + kBundle + "/device.cache");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), id);
  // A relative path would have been resolved against the working directory, so that is where a
  // stray directory would appear.
  EXPECT_FALSE(fs::exists("relative"));
  fs::remove_all(home);
}

TEST_F(DeviceId, OverlappingFirstCallsAgreeOnOneIdentifier) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread assigns only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { ids[i] = call(); });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  // Equal return values alone could hide several writes; one add shows that a single call created
  // the identifier and the others found it.
  EXPECT_EQ(kc::operationCount(kc::Operation::Add), 1);
  EXPECT_EQ(keychain(), ids[0]);
  EXPECT_EQ(cache(), ids[0]);
}

TEST_F(DeviceId, KeychainFaultsFallBackToTheFile) {
  writeCache(kF);
  // The stores disagree on purpose, so each result shows which of them was used.
  setKeychainText(kK);
  // Every keychain call fails from now on: the file's identifier is used, and kept.
  platform::sim::faults::failNth(platform::sim::faults::Category::Keychain, 1, true);
  EXPECT_EQ(call(), kF);
  EXPECT_EQ(cache(), kF);
  platform::sim::faults::clear();
  EXPECT_EQ(call(), kK);  // the keychain is the authority again
  EXPECT_EQ(cache(), kK);
}

// The bundle identifier is fixed once per process, so these run in processes of their own.
class DeviceIdHost : public DeviceId {
 protected:
  // The "threadsafe" style starts the test binary again for the child, which runs this SetUp anew,
  // with its own temporary directory and a bundle identifier that is not fixed yet.
  void SetUp() override {
    DeviceId::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Checks made in the child do not reach the parent, so everything is folded into `ok` and reported
// as exit code 0 or 1. std::exit skips TearDown, which is why the child removes its root itself.
TEST_F(DeviceIdHost, HostBundleIdentifierNamesTheStores) {
  EXPECT_EXIT(
      {
        brintel_test::loadDesktop(R"({"hostBundleId": "com.example.host"})");
        const std::string id = call();
        std::ifstream in(dataHome_ + "/com.example.host/device.cache");
        const std::string file(std::istreambuf_iterator<char>(in), {});
        bool inKeychain = false;
        for (const auto& item : kc::items())
          inKeychain = inKeychain || (item.service == "com.example.host.deviceIdentifier" &&
                                      item.account == "com.example.host.security.auth_key");
        const bool ok = file == id && inKeychain && isUpperV4(id);
        fs::remove_all(root_);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DeviceIdHost, BundleIdentifierCannotEscapeTheDataDirectory) {
  EXPECT_EXIT(
      {
        brintel_test::loadDesktop(R"({"hostBundleId": ".."})");
        const std::string id = call();
        // No cache file anywhere, so the keychain alone carries the identifier.
        const bool nothingWritten = !fs::exists(root_ + "/device.cache") && !fs::exists(dataHome_);
        const bool ok = isUpperV4(id) && call() == id && nothingWritten;
        fs::remove_all(root_);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
