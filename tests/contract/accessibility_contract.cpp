// Contract rows for the accessibility interface that hold without any application on
// screen: trust, the system-wide element, application elements by process, and the
// argument checks. The linux run meets the private desktop's accessibility bus with
// accessibility on and no application registered; the element reads against real
// applications are in tests/platform_linux/atspi_test.cpp.
#include "contract.h"

#include <platform/accessibility.h>

#include <algorithm>

namespace {

using namespace platform::ax;

// A process identifier no process has (above the kernel's pid_max).
constexpr int32_t kNoSuchProcess = 1 << 23;

// Each row is a name and a function without captures, so it creates its own elements and shares no
// state with the others. A failed ASSERT leaves only the lambda it stands in.
const std::vector<dn::contract::Case> kAccessibilityCases = {
    {"TrustedWhileAccessibilityIsOn", [] { EXPECT_TRUE(isProcessTrusted()); }},
    {"SystemWideElementAnswersItsOwnAttributes",
     [] {
       ElementRef systemWide = createSystemWide();
       std::optional<Value> value;
       // ASSERT rather than EXPECT, since the next line dereferences the value.
       ASSERT_EQ(copyAttributeValue(systemWide, "AXRole", &value), kAXErrorSuccess);
       EXPECT_EQ(*value->get<std::string>(), "AXSystemWide");
       // Reuses the value filled above on purpose: a failed read must also clear the old result,
       // not leave "AXSystemWide" behind.
       EXPECT_EQ(copyAttributeValue(systemWide, "AXNoSuchAttribute", &value), kAXErrorAttributeUnsupported);
       EXPECT_FALSE(value);
       std::vector<Value> slots;
       // The call as a whole succeeds although one attribute is unknown. Results keep the order of
       // the request, and the failed one holds an AXValueError with its own code, so a caller must
       // examine each slot.
       ASSERT_EQ(copyMultipleAttributeValues(systemWide, {"AXRole", "AXNoSuchAttribute"}, 0, &slots), kAXErrorSuccess);
       ASSERT_EQ(slots.size(), 2u);
       EXPECT_EQ(*slots[0].get<std::string>(), "AXSystemWide");
       ASSERT_TRUE(slots[1].get<AXValueError>());
       EXPECT_EQ(slots[1].get<AXValueError>()->code, kAXErrorAttributeUnsupported);
       std::vector<std::string> names;
       ASSERT_EQ(copyAttributeNames(systemWide, &names), kAXErrorSuccess);
       // The names may come in any order and others may be present; only these three are required.
       for (const char* name : {"AXRole", "AXFocusedApplication", "AXFocusedUIElement"})
         EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
     }},
    {"NothingIsFocusedWithoutApplications",
     [] {
       std::optional<Value> value;
       // The attribute is supported but has nothing to name, hence kAXErrorNoValue and not the
       // unsupported error of an unknown attribute.
       EXPECT_EQ(copyAttributeValue(createSystemWide(), "AXFocusedUIElement", &value), kAXErrorNoValue);
       EXPECT_EQ(copyAttributeValue(createSystemWide(), "AXFocusedApplication", &value), kAXErrorNoValue);
     }},
    {"ElementsAreEqualByWhatTheyName",
     [] {
       // Each call makes a reference of its own, so equality has to rest on what is named, and
       // equal elements must have equal hashes to work as keys.
       EXPECT_TRUE(equal(createSystemWide(), createSystemWide()));
       EXPECT_EQ(hash(createSystemWide()), hash(createSystemWide()));
       EXPECT_TRUE(equal(createApplication(kNoSuchProcess), createApplication(kNoSuchProcess)));
       EXPECT_EQ(hash(createApplication(kNoSuchProcess)), hash(createApplication(kNoSuchProcess)));
       EXPECT_FALSE(equal(createApplication(kNoSuchProcess), createApplication(kNoSuchProcess + 1)));
       EXPECT_FALSE(equal(createApplication(kNoSuchProcess), createSystemWide()));
       // Null is accepted by both functions: it differs from a real element and hashes to 0.
       EXPECT_FALSE(equal(nullptr, createSystemWide()));
       EXPECT_EQ(hash(nullptr), 0u);
       int32_t pid = 0;
       // The process identifier is answered from the element itself, so this succeeds even though
       // no such process exists.
       EXPECT_EQ(getPid(createApplication(kNoSuchProcess), &pid), kAXErrorSuccess);
       EXPECT_EQ(pid, kNoSuchProcess);
       // The system-wide element belongs to no process, so asking for one is an argument error.
       EXPECT_EQ(getPid(createSystemWide(), &pid), kAXErrorIllegalArgument);
     }},
    {"AnApplicationWithoutAProcessCannotAnswer",
     [] {
       // Creating the element does not check the process; the failure shows up only when something
       // is read from it.
       ElementRef app = createApplication(kNoSuchProcess);
       std::optional<Value> value;
       EXPECT_EQ(copyAttributeValue(app, "AXRole", &value), kAXErrorCannotComplete);
       EXPECT_EQ(copyAttributeValue(app, "AXFocusedWindow", &value), kAXErrorCannotComplete);
       std::vector<std::string> names;
       EXPECT_EQ(copyAttributeNames(app, &names), kAXErrorCannotComplete);
       EXPECT_TRUE(names.empty());
     }},
    {"BadArgumentsAndUnsettableAttributes",
     [] {
       ElementRef systemWide = createSystemWide();
       // A missing place for the result is an argument error even though the attribute itself is
       // readable.
       EXPECT_EQ(copyAttributeValue(systemWide, "AXRole", nullptr), kAXErrorIllegalArgument);
       EXPECT_EQ(copyAttributeValue(nullptr, "AXRole", nullptr), kAXErrorIllegalArgument);
       std::optional<Value> value;
       // The range is a well-formed argument, so the refusal is about the attribute, and it has an
       // error code separate from that of plain attributes.
       EXPECT_EQ(copyParameterizedAttributeValue(systemWide, "AXStringForRange", Value(Range{0, 1}), &value),
                 kAXErrorParameterizedAttributeUnsupported);
       // The enhanced user interface: there is nothing to set it on.
       EXPECT_EQ(setAttributeValue(systemWide, "AXEnhancedUserInterface", Value(true)), kAXErrorAttributeUnsupported);
     }},
};

}  // namespace

namespace dn::contract {
// The table lives in the unnamed namespace above, where ordinary name lookup still finds it from
// inside dn::contract.
DN_CONTRACT_TABLE(Accessibility, kAccessibilityCases);
}  // namespace dn::contract
