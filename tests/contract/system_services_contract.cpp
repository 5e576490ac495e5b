// Contract rows for the system services that need no display server: the keychain's
// generic-password items, the power registry's root domain, and the workspace's lookups.
// Each row holds on every backend; the linux run meets the private desktop's Secret
// Service, UPower mock (lid present and open) and empty application directory.
#include "contract.h"

#include <platform/keychain.h>
#include <platform/power.h>
#include <platform/workspace.h>

#include <random>

namespace {

using namespace platform;

keychain::GenericPasswordQuery freshQuery() {
  static std::mt19937_64 random{std::random_device{}()};
  const std::string tag = std::to_string(random());
  return {"com.example.contract" + tag + ".deviceIdentifier", "com.example.contract" + tag + ".security.auth_key"};
}

const std::vector<dn::contract::Case> kSystemServiceCases = {
    {"KeychainItemIsAddedFoundRefusedTwiceAndDeleted",
     [] {
       using namespace keychain;
       const auto q = freshQuery();
       std::optional<std::vector<uint8_t>> data;
       EXPECT_EQ(copyMatchingData(q, &data), errSecItemNotFound);
       EXPECT_EQ(deleteItems(q), errSecItemNotFound);
       const GenericPasswordItem item{q.service, q.account, {0x00, 0xff, 'A'}, Accessibility::WhenUnlocked};
       EXPECT_EQ(addItem(item), errSecSuccess);
       EXPECT_EQ(addItem(item), errSecDuplicateItem);
       EXPECT_EQ(copyMatchingData(q, &data), errSecSuccess);
       EXPECT_EQ(data, item.data);
       EXPECT_EQ(copyMatchingData({q.service, q.account + ".other"}, &data), errSecItemNotFound);
       EXPECT_EQ(deleteItems(q), errSecSuccess);
       EXPECT_EQ(copyMatchingData(q, &data), errSecItemNotFound);
     }},
    {"RootDomainHandleIsReleasedOnce",
     [] {
       using namespace power;
       EXPECT_EQ(getMatchingService("IOPMPowerSource"), kIOObjectNull);
       const io_service_t service = getMatchingService(kRootDomainClass);
       ASSERT_NE(service, kIOObjectNull);
       EXPECT_FALSE(createCFProperty(service, "NoSuchProperty"));
       const auto closed = createCFProperty(service, kAppleClamshellStateKey);
       ASSERT_TRUE(closed && std::holds_alternative<bool>(*closed));
       EXPECT_FALSE(std::get<bool>(*closed));  // both desktops start with the lid open
       EXPECT_EQ(objectRelease(service), kIOReturnSuccess);
       EXPECT_EQ(objectRelease(service), kIOReturnBadArgument);
       EXPECT_FALSE(createCFProperty(service, kAppleClamshellStateKey));
     }},
    {"UnknownApplicationsAreNotFound",
     [] {
       using namespace workspace;
       for (const std::string name : {"org.nowhere.Absent", "Absent Application", ""}) {
         EXPECT_FALSE(urlForApplicationWithBundleIdentifier(name)) << name;
         EXPECT_FALSE(fullPathForApplication(name)) << name;
       }
     }},
};

}  // namespace

namespace dn::contract {
DN_CONTRACT_TABLE(SystemServices, kSystemServiceCases);
}  // namespace dn::contract
