#pragma once
// What the window controller asks of the platform's window: the four edit fields,
// repainting, closing, dragging, the cursor, and the few system actions a click
// can start. Win32 and X11 each implement it once; tests use a fake.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/edit_field.hpp"

namespace velkar::ui {

// The edit fields by their control ids.
enum class EditId : int { UserName = 1001, Secret = 1002, Invite = 1003, BackendUrl = 1004 };

// A field the window draws itself (Linux): the line as it shows and where its
// caret, selection and composition stand on it (text/edit_field.hpp).
struct DrawnField {
  text::FieldPicture picture;
  bool focused = false;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual std::string edit_text(EditId id) const = 0;
  virtual void set_edit_text(EditId id, std::string_view text) = 0;
  virtual void show_edit(EditId id, bool shown) = 0;
  virtual void focus_edit(EditId id) = 0;
  // Shows the field's text as "•" per character when masked.
  virtual void set_edit_masked(EditId id, bool masked) = 0;
  // For a window that draws its fields itself; none where the system's own edit
  // controls draw them (the painter then shows a copy of their text).
  virtual std::optional<DrawnField> drawn_field(EditId) const { return std::nullopt; }

  virtual void invalidate() = 0;
  // Asks the window to close through its normal way (teardown follows).
  virtual void close() = 0;
  virtual void minimise() = 0;
  // The left button went down on a spot that moves the window.
  virtual void start_drag() = 0;
  virtual void set_hand_cursor(bool hand) = 0;
  // Opens the address in the user's browser; false when that could not start.
  virtual bool open_url(std::string_view url) = 0;
  // Starts this program again with the rights a tunnel needs; false when that
  // was refused or could not start.
  virtual bool relaunch_elevated() = 0;
};

}  // namespace velkar::ui
