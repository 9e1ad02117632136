#pragma once
// The X input method of one window (XIM): keys become committed text through it,
// and where the method draws its text in progress through the client
// (on-the-spot), that text comes back to be shown at the field's caret.
#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace velkar::os {

class InputMethod {
 public:
  // composing: the text in progress, empty when it ends.
  InputMethod(Display* display, Window window, std::function<void(const std::string&)> composing);
  ~InputMethod();
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  // Events the method wants to see, to add to the window's mask.
  long event_mask() const;
  // True when the method took the event (XFilterEvent).
  bool filter(XEvent& event) const;
  void set_focus(bool focused);
  // Committed text (UTF-8) and the key's symbol for a KeyPress.
  std::string lookup(XKeyEvent& key, KeySym& symbol) const;
  // Ends the text in progress and returns it (UTF-8), for the field it was
  // typed in to keep; the method starts afresh for the next field.
  std::string complete();

  // The preedit callbacks' way back in (on-the-spot input methods).
  void edit_preedit(int first, int length, const std::u32string& text);
  void end_preedit();

 private:
  Display* display_;
  XIM method_ = nullptr;
  XIC context_ = nullptr;
  std::u32string preedit_;
  std::function<void(const std::string&)> composing_;
};

}  // namespace velkar::os
