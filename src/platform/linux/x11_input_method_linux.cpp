/*
 * Opens the user's input method and turns key events into UTF-8 text. Text in progress is held in
 * preedit_ as code points, because the method addresses its edits by character; every change is
 * passed on through composing_ as UTF-8. The static preedit functions are the C entry points that
 * lead back to the object through the client pointer. If no method or usable style is found,
 * context_ stays null and lookup falls back to plain Xlib key translation.
 */
#include "platform/linux/x11_input_method_linux.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string_view>

#include "util/utf8.hpp"

namespace velkar::os {
namespace {

// Picks the sequence length by range and spreads the bits over it, six per trailing byte: U+20AC
// becomes 0xE2 0x82 0xAC. Values from 0x110000 up are beyond Unicode and are left out.
std::string to_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The method was opened in a UTF-8 locale when the user has one; its multibyte
// text is then UTF-8, and ASCII otherwise.
std::u32string from_method(const XIMText* text) {
  // Null text is how the method reports a pure deletion; the empty result then makes edit_preedit
  // remove the range and insert nothing.
  std::u32string out;
  if (text == nullptr) return out;
  if (text->encoding_is_wchar) {
    if (text->string.wide_char == nullptr) return out;
    for (unsigned short i = 0; i < text->length; ++i) out += static_cast<char32_t>(text->string.wide_char[i]);
    return out;
  }
  if (text->string.multi_byte == nullptr) return out;
  // The multibyte form is read up to its terminating NUL, since length counts characters, not
  // bytes.
  const std::string valid = repair_utf8(text->string.multi_byte);
  for (std::size_t at = 0; at < valid.size();) {
    const Utf8Unit unit = decode_utf8_at(valid, at);
    out += unit.value.value_or(U'\uFFFD');
    at += unit.length;
  }
  return out;
}

// The constructor registers its own this as client data, which is why the object can be neither
// copied nor moved.
InputMethod* owner(XPointer client) { return reinterpret_cast<InputMethod*>(client); }

Bool preedit_start(XIC, XPointer, XPointer) { return -1; }  // no length limit
void preedit_done(XIM, XPointer client, XPointer) { owner(client)->end_preedit(); }
void preedit_draw(XIM, XPointer client, XPointer data) {
  const auto* draw = reinterpret_cast<const XIMPreeditDrawCallbackStruct*>(data);
  owner(client)->edit_preedit(draw->chg_first, draw->chg_length, from_method(draw->text));
}
void preedit_caret(XIM, XPointer, XPointer) {}

// Prefers drawing the method's text ourselves, in the field; else the method's
// own window; else none (a plain keyboard).
XIMStyle choose_style(XIM method) {
  XIMStyles* styles = nullptr;
  // XGetIMValues returns null on success and otherwise the name of the argument that failed.
  if (XGetIMValues(method, XNQueryInputStyle, &styles, nullptr) != nullptr || styles == nullptr) return 0;
  const XIMStyle wanted[] = {XIMPreeditCallbacks | XIMStatusNothing, XIMPreeditCallbacks | XIMStatusNone,
                             XIMPreeditNothing | XIMStatusNothing, XIMPreeditNothing | XIMStatusNone,
                             XIMPreeditNone | XIMStatusNothing, XIMPreeditNone | XIMStatusNone};
  XIMStyle chosen = 0;
  // The order of wanted decides, not the order in which the method lists its styles.
  for (XIMStyle style : wanted) {
    XIMStyle* end = styles->supported_styles + styles->count_styles;
    if (std::find(styles->supported_styles, end, style) != end) {
      chosen = style;
      break;
    }
  }
  XFree(styles);
  return chosen;
}

}  // namespace

InputMethod::InputMethod(Display* display, Window window, std::function<void(const std::string&)> composing)
    : display_(display), composing_(std::move(composing)) {
  // The method speaks the user's locale; the program's own stays as it was.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because the string setlocale returns may be overwritten by the next call.
  const std::string previous = current ? current : "C";
  // XOpenIM binds the method to the locale and modifiers in force when it is called, so both are
  // set before it and the locale is put back right after.
  std::setlocale(LC_CTYPE, "");
  XSetLocaleModifiers("");
  method_ = XOpenIM(display, nullptr, nullptr, nullptr);
  std::setlocale(LC_CTYPE, previous.c_str());
  if (method_ == nullptr) return;
  const XIMStyle style = choose_style(method_);
  // Without a context the method still stays open until the destructor closes it.
  if (style == 0) return;
  if ((style & XIMPreeditCallbacks) != 0) {
    XICCallback start{reinterpret_cast<XPointer>(this), preedit_start};
    XIMCallback done{reinterpret_cast<XPointer>(this), preedit_done};
    XIMCallback draw{reinterpret_cast<XPointer>(this), preedit_draw};
    XIMCallback caret{reinterpret_cast<XPointer>(this), preedit_caret};
    // The list holds pointers to the four local callbacks, so they must outlive the XCreateIC
    // call; the list itself is freed afterwards.
    XVaNestedList preedit = XVaCreateNestedList(0, XNPreeditStartCallback, &start, XNPreeditDoneCallback, &done,
                                                XNPreeditDrawCallback, &draw, XNPreeditCaretCallback, &caret, nullptr);
    context_ = XCreateIC(method_, XNInputStyle, style, XNClientWindow, window, XNFocusWindow, window,
                         XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
  } else {
    context_ = XCreateIC(method_, XNInputStyle, style, XNClientWindow, window, XNFocusWindow, window, nullptr);
  }
}

InputMethod::~InputMethod() {
  // The context belongs to the method and has to go first.
  if (context_) XDestroyIC(context_);
  if (method_) XCloseIM(method_);
}

long InputMethod::event_mask() const {
  unsigned long mask = 0;
  // A non-null result means the query failed, and then no extra events are asked for.
  if (context_ && XGetICValues(context_, XNFilterEvents, &mask, nullptr) != nullptr) mask = 0;
  return static_cast<long>(mask);
}

bool InputMethod::filter(XEvent& event) const { return XFilterEvent(&event, None) == True; }

void InputMethod::set_focus(bool focused) {
  if (!context_) return;
  if (focused) {
    XSetICFocus(context_);
  } else {
    XUnsetICFocus(context_);
  }
}

std::string InputMethod::lookup(XKeyEvent& key, KeySym& symbol) const {
  char buffer[256];
  symbol = NoSymbol;
  if (context_ == nullptr) {
    const int n = XLookupString(&key, buffer, sizeof buffer, &symbol, nullptr);
    // Without a method: Latin-1 bytes for the keys that have one.
    std::string out;
    for (int i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(buffer[i]);
      // A Latin-1 byte equals its code point, so it can be encoded directly.
      out += to_utf8(std::u32string(1, c));
    }
    return out;
  }
  Status status = 0;
  int n = Xutf8LookupString(context_, &key, buffer, sizeof buffer, &symbol, &status);
  // On overflow nothing was written and n is the size needed, so the same event is looked up again
  // with a buffer that large.
  if (status == XBufferOverflow) {
    std::string big(static_cast<std::size_t>(n), '\0');
    n = Xutf8LookupString(context_, &key, big.data(), n, &symbol, &status);
    return status == XLookupChars || status == XLookupBoth ? big.substr(0, static_cast<std::size_t>(n)) : "";
  }
  // A key such as an arrow may yield only a symbol: the text is then empty while symbol is still
  // set.
  if (status != XLookupChars && status != XLookupBoth) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string InputMethod::complete() {
  // Copied before the reset, since that may call back into the preedit functions and change
  // preedit_.
  std::string pending = to_utf8(preedit_);
  if (context_ != nullptr && !preedit_.empty()) {
    // The method's own copy of the text is dropped: what the user saw is kept.
    if (char* dropped = Xutf8ResetIC(context_)) XFree(dropped);
  }
  end_preedit();
  return pending;
}

void InputMethod::edit_preedit(int first, int length, const std::u32string& text) {
  const auto size = static_cast<int>(preedit_.size());
  // The range comes from the method and is forced into the text: with 3 characters held, first 5
  // and length 2 become 3 and 0, so the new text is appended.
  first = std::clamp(first, 0, size);
  length = std::clamp(length, 0, size - first);
  preedit_.replace(static_cast<std::size_t>(first), static_cast<std::size_t>(length), text);
  composing_(to_utf8(preedit_));
}

void InputMethod::end_preedit() {
  preedit_.clear();
  // The empty string tells the listener that the composition is over, whether it was committed or
  // dropped.
  composing_("");
}

}  // namespace velkar::os
