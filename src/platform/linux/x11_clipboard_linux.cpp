/*
 * Two conversations with other X clients run over one private property and the CLIPBOARD
 * selection. Copying stores the text in owned_, and on_request serves it from there for as long as
 * the window holds the selection. Pasting is answered from owned_ when possible; otherwise paste
 * sends a conversion request and on_notify later reads the reply, asking a second time for Latin-1
 * if UTF-8 was refused.
 */
#include "platform/linux/x11_clipboard_linux.hpp"

#include <X11/Xatom.h>

#include <array>

namespace velkar::os {
namespace {

// Larger answers come in pieces (INCR); a field holds 1 KiB, so one piece is plenty.
constexpr long kMaxPasteLongs = 16 * 1024;

// Each Latin-1 byte is its own code point, so two UTF-8 bytes are always enough: 0xE9 gives 0xC0 |
// 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const unsigned char* bytes, unsigned long n) {
  std::string out;
  for (unsigned long i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

Clipboard::Clipboard(Display* display, Window window)
    : display_(display),
      window_(window),
      clipboard_(XInternAtom(display, "CLIPBOARD", False)),
      utf8_(XInternAtom(display, "UTF8_STRING", False)),
      targets_(XInternAtom(display, "TARGETS", False)),
      text_(XInternAtom(display, "TEXT", False)),
      property_(XInternAtom(display, "VELKAR_PASTE", False)) {}

void Clipboard::copy(std::string text, Time time) {
  XSetSelectionOwner(display_, clipboard_, window_, time);
  // The server silently ignores a claim whose time is older than the current owner's, so ownership
  // is read back before the text is kept.
  if (XGetSelectionOwner(display_, clipboard_) == window_) owned_ = std::move(text);
}

std::optional<std::string> Clipboard::paste(Time time) {
  if (owned_ && XGetSelectionOwner(display_, clipboard_) == window_) return owned_;
  // A value left from an earlier paste must not be taken for the answer to this one.
  XDeleteProperty(display_, window_, property_);
  XConvertSelection(display_, clipboard_, utf8_, property_, window_, time);
  return std::nullopt;
}

void Clipboard::on_request(const XSelectionRequestEvent& request) const {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // None tells the requestor it was refused; it stays so unless a branch below has written the
  // data first.
  reply.property = None;
  // Old clients name no property: the target's name is the property then.
  const Atom property = request.property == None ? request.target : request.property;
  if (owned_ && request.selection == clipboard_) {
    if (request.target == targets_) {
      const std::array<Atom, 4> offered = {targets_, utf8_, text_, XA_STRING};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
      reply.property = property;
    } else if (request.target == utf8_ || request.target == text_ || request.target == XA_STRING) {
      // STRING is Latin-1 by its definition; UTF-8 for it would garble only
      // what Latin-1 could not hold anyway.
      XChangeProperty(display_, request.requestor, property, request.target == XA_STRING ? XA_STRING : utf8_, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(owned_->data()),
                      static_cast<int>(owned_->size()));
      reply.property = property;
    }
  }
  // Sent on refusal too, since the requestor waits for this event.
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

std::optional<std::string> Clipboard::on_notify(const XSelectionEvent& event) {
  if (event.selection != clipboard_ || event.requestor != window_) return std::nullopt;
  // Only a refused UTF-8 request is repeated, so a refusal of STRING ends the exchange instead of
  // looping.
  if (event.property == None) {
    // No UTF-8 from this owner: ask once more for Latin-1.
    if (event.target == utf8_) XConvertSelection(display_, clipboard_, XA_STRING, property_, window_, event.time);
    return std::nullopt;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The length counts 4-byte units, so up to 64 KiB is read; True deletes the property once
  // nothing of it is left unread.
  if (XGetWindowProperty(display_, window_, event.property, 0, kMaxPasteLongs, True, AnyPropertyType, &type, &format,
                         &count, &left, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  // Text has 8-bit items; an INCR announcement has 32-bit ones and therefore yields no text.
  if (data != nullptr && format == 8) {
    text = type == XA_STRING ? latin1_to_utf8(data, count) : std::string(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

}  // namespace velkar::os
