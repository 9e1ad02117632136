#pragma once
// The CLIPBOARD selection for one window: it owns the selection after a copy and
// answers other programs' requests for it; a paste asks the owner for UTF-8 text
// (Latin-1 from owners that have no UTF-8) and the answer arrives as an event.
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace velkar::os {

class Clipboard {
 public:
  Clipboard(Display* display, Window window);

  void copy(std::string text, Time time);
  // Our own text at once when this window owns the clipboard; otherwise the
  // request goes out and on_notify brings the answer.
  std::optional<std::string> paste(Time time);

  void on_request(const XSelectionRequestEvent& request) const;
  // The pasted text, when the event answers our request with some.
  std::optional<std::string> on_notify(const XSelectionEvent& event);
  void on_clear() { owned_.reset(); }

 private:
  Display* display_;
  Window window_;
  Atom clipboard_, utf8_, targets_, text_, property_;
  std::optional<std::string> owned_;
};

}  // namespace velkar::os
