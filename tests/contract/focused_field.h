// What the accessibility rows with an application on screen need, supplied by each backend:
// an application of its own whose focused window, titled kFieldWindowTitle, holds one focused
// text field. The simulated desktop loads a scenario of such an application; the real
// desktop starts a real zenity inside the private desktop (`--entry` for a single-line field,
// `--text-info --editable` for a multi-line one), waits (bounded) until the accessibility
// interface names its field as the focused element, and puts the text in through the
// interface. A row writes its checks once, against whichever field the backend shows.
#pragma once

#include <platform/accessibility.h>

#include <cstdint>
#include <string>

namespace dn::contract {

inline constexpr const char* kFieldWindowTitle = "Contract field";

class FocusedField {
 public:
  enum class Lines { Single, Multi };
  virtual ~FocusedField() = default;

  // The application's process, and its name as its application element's AXTitle gives it.
  virtual int32_t pid() const = 0;
  virtual std::string applicationTitle() const = 0;
  // The field itself, as the focus search found it when it was shown.
  virtual platform::ax::ElementRef field() const = 0;

 protected:
  friend FocusedField* showField(Lines, const std::string&);
  virtual Lines lines() const = 0;
  // Puts `text` in the field with the caret at its end, the field focused and its window
  // the focused one; false, with the failure added, when that could not be done.
  virtual bool put(const std::string& text) = 0;
};

// The focused field of `lines` holding `text`, the caret at its end. A real application
// starts in about a second, far more than every read a row makes, so the field is shown by
// the first row that asks and kept for the later rows of the same table, each of which
// gets it back holding its own text; it goes when the table's suite ends. Null, with the
// failure added, when the backend could not show it.
FocusedField* showField(FocusedField::Lines lines, const std::string& text);

}  // namespace dn::contract
