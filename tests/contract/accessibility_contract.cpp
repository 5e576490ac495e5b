// Contract rows for the accessibility interface. "Accessibility": what holds without any
// application on screen (trust, the system-wide element, application elements by process,
// the argument checks); the linux run meets the private desktop's accessibility bus with
// accessibility on and no application registered. "AccessibilityField": what an
// application's focused text field answers, the field supplied by each backend
// (focused_field.h: a scenario, or a real zenity). The backend's own reads against more
// real applications are in tests/platform_linux/atspi_test.cpp.
#include "contract.h"
#include "focused_field.h"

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

// ---- an application's focused text field ------------------------------------------------

using dn::contract::FocusedField;
using dn::contract::kFieldWindowTitle;
using dn::contract::showField;
using Lines = FocusedField::Lines;

// A combining mark (e + U+0301: two UTF-16 units, one character) and an emoji with a skin
// tone (two code points, four units, one character): ten units in all.
const std::string kMarked = "e\u0301 \U0001F44D\U0001F3FD ok";

std::optional<Value> read(const ElementRef& element, const char* name) {
  std::optional<Value> value;
  const AXError error = copyAttributeValue(element, name, &value);
  EXPECT_EQ(error, kAXErrorSuccess) << name;
  return error == kAXErrorSuccess ? std::move(value) : std::nullopt;
}
ElementRef readElement(const ElementRef& element, const char* name) {
  auto value = read(element, name);
  const ElementRef* found = value ? value->get<ElementRef>() : nullptr;
  EXPECT_TRUE(found && *found) << name << " names no element";
  return found ? *found : nullptr;
}
std::string readString(const ElementRef& element, const char* name) {
  auto value = read(element, name);
  return value && value->get<std::string>() ? *value->get<std::string>() : "<no string>";
}
std::optional<bool> readBool(const ElementRef& element, const char* name) {
  auto value = read(element, name);
  return value && value->get<bool>() ? std::optional<bool>(*value->get<bool>()) : std::nullopt;
}
std::optional<int64_t> readInteger(const ElementRef& element, const char* name) {
  auto value = read(element, name);
  return value && value->get<int64_t>() ? std::optional<int64_t>(*value->get<int64_t>()) : std::nullopt;
}
// A range as "{location, length}", so a wrong one reads plainly in the failure.
std::string text(const Range& r) { return "{" + std::to_string(r.location) + ", " + std::to_string(r.length) + "}"; }
std::string readRange(const ElementRef& element, const char* name) {
  auto value = read(element, name);
  return value && value->get<Range>() ? text(*value->get<Range>()) : "<no range>";
}
int32_t pidOf(const ElementRef& element) {
  int32_t pid = 0;
  EXPECT_EQ(getPid(element, &pid), kAXErrorSuccess);
  return pid;
}
bool lists(const Value* array, const ElementRef& element) {
  const Array* items = array ? array->get<Array>() : nullptr;
  if (!items) return false;
  return std::count_if(items->begin(), items->end(), [&](const Value& item) {
           const ElementRef* e = item.get<ElementRef>();
           return e && equal(*e, element);
         }) == 1;
}

// Selections set through the interface and read back, on kMarked (offsets in UTF-16 units).
struct SelectionCase {
  Range set;
  Range readBack;
  std::string selected;
};
const std::vector<SelectionCase> kSelections = {
    {{3, 4}, {3, 4}, "\U0001F44D\U0001F3FD"},  // the emoji with its skin tone
    {{0, 2}, {0, 2}, "e\u0301"},                 // the letter with its mark
    {{2, 0}, {2, 0}, ""},                        // a caret between the two
    {{10, 0}, {10, 0}, ""},                      // the caret at the end
    {{8, 5}, {8, 2}, "ok"},                      // running past the end: cut at the end
    {{20, 0}, {10, 0}, ""},                      // a caret past the end: at the end
    {{4, 1}, {3, 2}, "\U0001F44D"},              // starting inside a pair: from its start
    {{4, 0}, {3, 0}, ""},                        // a caret inside a pair: before it
};

const std::vector<dn::contract::Case> kFieldCases = {
    {"FocusedApplicationIsTheFieldsProcessWithItsWindow",
     [] {
       FocusedField* f = showField(Lines::Single, "hello world");
       ASSERT_TRUE(f);
       ElementRef app = readElement(createSystemWide(), "AXFocusedApplication");
       ASSERT_TRUE(app);
       EXPECT_EQ(pidOf(app), f->pid());
       EXPECT_TRUE(equal(app, createApplication(f->pid())));
       EXPECT_EQ(readString(app, "AXRole"), "AXApplication");
       EXPECT_EQ(readString(app, "AXTitle"), f->applicationTitle());
       EXPECT_EQ(readBool(app, "AXFrontmost"), true);
       ElementRef window = readElement(app, "AXFocusedWindow");
       ASSERT_TRUE(window);
       EXPECT_EQ(readString(window, "AXRole"), "AXWindow");
       EXPECT_EQ(readString(window, "AXTitle"), kFieldWindowTitle);
       EXPECT_EQ(readBool(window, "AXFocused"), true);
       EXPECT_EQ(pidOf(window), f->pid());
       auto windows = read(app, "AXWindows");
       EXPECT_TRUE(lists(windows ? &*windows : nullptr, window));
     }},
    {"FocusedElementIsTheApplicationsTextField",
     [] {
       FocusedField* f = showField(Lines::Single, "hello world");
       ASSERT_TRUE(f);
       ElementRef focused = readElement(createSystemWide(), "AXFocusedUIElement");
       ASSERT_TRUE(focused);
       EXPECT_TRUE(equal(focused, f->field()));
       EXPECT_TRUE(equal(focused, readElement(createApplication(f->pid()), "AXFocusedUIElement")));
       EXPECT_EQ(readString(focused, "AXRole"), "AXTextField");
       EXPECT_EQ(readBool(focused, "AXFocused"), true);
       EXPECT_EQ(readString(focused, "AXValue"), "hello world");
       EXPECT_EQ(pidOf(focused), f->pid());
     }},
    {"TextIsCountedInUtf16Units",
     [] {
       FocusedField* f = showField(Lines::Single, kMarked);
       ASSERT_TRUE(f);
       const ElementRef field = f->field();
       EXPECT_EQ(readString(field, "AXValue"), kMarked);
       EXPECT_EQ(readInteger(field, "AXNumberOfCharacters"), 10);
       EXPECT_EQ(readRange(field, "AXSelectedTextRange"), "{10, 0}");
       EXPECT_EQ(readRange(field, "AXVisibleCharacterRange"), "{0, 10}");
       EXPECT_EQ(readString(field, "AXSelectedText"), "");
       std::optional<Value> slice;
       ASSERT_EQ(copyParameterizedAttributeValue(field, "AXStringForRange", Value(Range{3, 4}), &slice), kAXErrorSuccess);
       EXPECT_EQ(slice && slice->get<std::string>() ? *slice->get<std::string>() : "", "\U0001F44D\U0001F3FD");
       EXPECT_EQ(copyParameterizedAttributeValue(field, "AXStringForRange", Value(Range{8, 5}), &slice),
                 kAXErrorIllegalArgument);
     }},
    {"SelectionsSetAreReadBack",
     [] {
       FocusedField* f = showField(Lines::Single, kMarked);
       ASSERT_TRUE(f);
       for (const auto& c : kSelections) {
         SCOPED_TRACE("set " + text(c.set));
         ASSERT_EQ(setAttributeValue(f->field(), "AXSelectedTextRange", Value(c.set)), kAXErrorSuccess);
         EXPECT_EQ(readRange(f->field(), "AXSelectedTextRange"), text(c.readBack));
         EXPECT_EQ(readString(f->field(), "AXSelectedText"), c.selected);
       }
       EXPECT_EQ(readString(f->field(), "AXValue"), kMarked);  // selecting changes no text
     }},
    {"ARangeEndingInsideASurrogatePairTakesTheWholeCodePoint",
     [] {
       DN_BACKEND_DIFFERS("simulated",
                          "the simulated field snaps both ends of a range down to a code point boundary, so a range "
                          "ending inside a pair leaves its code point out ({3, 1} reads back {3, 0})");
       FocusedField* f = showField(Lines::Single, kMarked);
       ASSERT_TRUE(f);
       ASSERT_EQ(setAttributeValue(f->field(), "AXSelectedTextRange", Value(Range{3, 1})), kAXErrorSuccess);
       EXPECT_EQ(readRange(f->field(), "AXSelectedTextRange"), "{3, 2}");
       EXPECT_EQ(readString(f->field(), "AXSelectedText"), "\U0001F44D");
     }},
    {"ANegativeRangeIsRefused",
     [] {
       DN_BACKEND_DIFFERS("simulated", "the simulated field clamps every range into its text, a negative one too");
       FocusedField* f = showField(Lines::Single, kMarked);
       ASSERT_TRUE(f);
       for (const Range r : {Range{-1, 2}, Range{2, -1}}) {
         SCOPED_TRACE("set " + text(r));
         EXPECT_EQ(setAttributeValue(f->field(), "AXSelectedTextRange", Value(r)), kAXErrorIllegalArgument);
         EXPECT_EQ(readRange(f->field(), "AXSelectedTextRange"), "{10, 0}");
       }
     }},
    {"MultipleReadFailsOnlyTheUnsupportedSlot",
     [] {
       FocusedField* f = showField(Lines::Single, kMarked);
       ASSERT_TRUE(f);
       const std::vector<std::string> names{"AXRole", "AXNoSuchAttribute", "AXValue", "AXSelectedTextRange", "AXFocused"};
       std::vector<Value> slots;
       ASSERT_EQ(copyMultipleAttributeValues(f->field(), names, 0, &slots), kAXErrorSuccess);
       ASSERT_EQ(slots.size(), names.size());
       EXPECT_EQ(slots[0].get<std::string>() ? *slots[0].get<std::string>() : "", "AXTextField");
       ASSERT_TRUE(slots[1].get<AXValueError>());
       EXPECT_EQ(slots[1].get<AXValueError>()->code, kAXErrorAttributeUnsupported);
       EXPECT_EQ(slots[2].get<std::string>() ? *slots[2].get<std::string>() : "", kMarked);
       EXPECT_EQ(slots[3].get<Range>() ? text(*slots[3].get<Range>()) : "", "{10, 0}");
       EXPECT_TRUE(slots[4].get<bool>() && *slots[4].get<bool>());
       // Stopping at the first error fails the whole read with that slot's error.
       EXPECT_EQ(copyMultipleAttributeValues(f->field(), names, 1, &slots), kAXErrorAttributeUnsupported);
       EXPECT_TRUE(slots.empty());
       std::vector<std::string> listed;
       ASSERT_EQ(copyAttributeNames(f->field(), &listed), kAXErrorSuccess);
       for (const char* name : {"AXRole", "AXValue", "AXSelectedTextRange", "AXSelectedText", "AXNumberOfCharacters",
                                "AXParent", "AXWindow", "AXFocused"})
         EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
       EXPECT_EQ(std::find(listed.begin(), listed.end(), "AXNoSuchAttribute"), listed.end());
     }},
    {"ParentChainClimbsThroughTheWindowToTheApplication",
     [] {
       FocusedField* f = showField(Lines::Single, "hello world");
       ASSERT_TRUE(f);
       const ElementRef window = readElement(f->field(), "AXWindow");
       ASSERT_TRUE(window);
       // Up from the field, each element met once (a chain that comes back is a fault here),
       // each of the field's process, each below the window answering that window.
       std::vector<ElementRef> chain{f->field()};
       for (int up = 0; up < 64; ++up) {
         std::optional<Value> parent;
         if (copyAttributeValue(chain.back(), "AXParent", &parent) != kAXErrorSuccess) break;
         const ElementRef* e = parent ? parent->get<ElementRef>() : nullptr;
         if (!e || !*e) break;
         ASSERT_TRUE(std::none_of(chain.begin(), chain.end(), [&](const ElementRef& met) { return equal(met, *e); }))
             << "the parent chain comes back to an element " << chain.size() << " steps up";
         chain.push_back(*e);
       }
       ASSERT_GE(chain.size(), 3u) << "field, window and application at the least";
       EXPECT_TRUE(equal(chain.back(), createApplication(f->pid()))) << readString(chain.back(), "AXRole");
       EXPECT_TRUE(equal(chain[chain.size() - 2], window)) << readString(chain[chain.size() - 2], "AXRole");
       for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
         EXPECT_EQ(pidOf(chain[i]), f->pid()) << i;
         if (i + 2 < chain.size()) {
           EXPECT_TRUE(equal(readElement(chain[i], "AXWindow"), window)) << i;
         }
       }
       // Each parent lists the element below it once.
       for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
         auto children = read(chain[i + 1], "AXChildren");
         EXPECT_TRUE(lists(children ? &*children : nullptr, chain[i])) << "the parent " << i + 1 << " steps up";
       }
     }},
    {"FieldsWindowIsTheApplicationsFocusedWindow",
     [] {
       FocusedField* f = showField(Lines::Single, "hello world");
       ASSERT_TRUE(f);
       const ElementRef window = readElement(f->field(), "AXWindow");
       ASSERT_TRUE(window);
       EXPECT_TRUE(equal(window, readElement(createApplication(f->pid()), "AXFocusedWindow")));
       EXPECT_TRUE(equal(window, readElement(f->field(), "AXTopLevelUIElement")));
       EXPECT_EQ(readString(window, "AXRole"), "AXWindow");
       EXPECT_EQ(readString(window, "AXTitle"), kFieldWindowTitle);
     }},
    {"TheSameElementReadTwiceIsOneElement",
     [] {
       FocusedField* f = showField(Lines::Single, "hello world");
       ASSERT_TRUE(f);
       const ElementRef once = readElement(createSystemWide(), "AXFocusedUIElement");
       const ElementRef twice = readElement(createSystemWide(), "AXFocusedUIElement");
       ASSERT_TRUE(once && twice);
       EXPECT_TRUE(equal(once, twice));
       EXPECT_EQ(hash(once), hash(twice));
       const ElementRef app = readElement(createSystemWide(), "AXFocusedApplication");
       const ElementRef window = readElement(app, "AXFocusedWindow");
       ASSERT_TRUE(app && window);
       EXPECT_TRUE(equal(window, readElement(app, "AXFocusedWindow")));
       EXPECT_EQ(hash(window), hash(readElement(app, "AXFocusedWindow")));
       EXPECT_EQ(hash(app), hash(createApplication(f->pid())));
       EXPECT_FALSE(equal(once, window));
       EXPECT_FALSE(equal(once, readElement(once, "AXParent")));
       EXPECT_FALSE(equal(window, app));
       for (const ElementRef& e : {once, twice, window, app}) EXPECT_EQ(pidOf(e), f->pid());
     }},
    {"AMultiLineFieldIsATextArea",
     [] {
       const std::string note = "Dear team,\nthe meeting moves to Friday.\n";
       FocusedField* f = showField(Lines::Multi, note);
       ASSERT_TRUE(f);
       ElementRef focused = readElement(createSystemWide(), "AXFocusedUIElement");
       ASSERT_TRUE(focused);
       EXPECT_TRUE(equal(focused, f->field()));
       EXPECT_EQ(readString(focused, "AXRole"), "AXTextArea");
       EXPECT_EQ(readString(focused, "AXValue"), note);
       EXPECT_EQ(readInteger(focused, "AXNumberOfCharacters"), static_cast<int64_t>(note.size()));
       // A selection across the line break.
       ASSERT_EQ(setAttributeValue(focused, "AXSelectedTextRange", Value(Range{5, 9})), kAXErrorSuccess);
       EXPECT_EQ(readRange(focused, "AXSelectedTextRange"), "{5, 9}");
       EXPECT_EQ(readString(focused, "AXSelectedText"), "team,\nthe");
       EXPECT_TRUE(equal(readElement(focused, "AXWindow"), readElement(createApplication(f->pid()), "AXFocusedWindow")));
     }},
};

}  // namespace

namespace dn::contract {
DN_CONTRACT_TABLE(Accessibility, kAccessibilityCases);
DN_CONTRACT_TABLE(AccessibilityField, kFieldCases);
}  // namespace dn::contract
