/*
 * Records drawing instead of doing it: each drawing method packs its arguments into a matching
 * struct and appends it to one list of variants. A test paints onto the canvas, then compares the
 * whole list or picks one kind of call with calls_of(). Calls pile up until clear(), so two paints
 * without it leave both pictures in the list. The stream operators at the end turn the structs
 * into text for failure messages and play no part in comparisons.
 */
#pragma once
// A Canvas that keeps every call with its arguments, for tests of what a painter
// draws. Calls print readably, so a failed comparison shows the whole picture.
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "ui/canvas.hpp"
#include "ui/kit.hpp"

namespace velkar::ui {
// Found by argument lookup wherever a PointF is printed.
inline std::ostream& operator<<(std::ostream& os, PointF p) { return os << '(' << p.x << ", " << p.y << ')'; }
}  // namespace velkar::ui

namespace velkar::test {

using namespace velkar::ui;  // the Canvas vocabulary

// This and the structs below list their members in the order of the canvas method's parameters,
// because the recorder fills them by position; moving a member would swap values, often without a
// compile error. The defaulted equality covers every member and compares floats exactly, so an
// expected value has to round the same way as the painter's.
struct RoundRectCall {
  float x, y, w, h, r;
  // An absent fill is a state of its own and compares unequal to every colour, 0 included.
  std::optional<Argb> fill;
  std::optional<Border> border;
  bool operator==(const RoundRectCall&) const = default;
};
struct GradientRoundRectCall {
  float x, y, w, h, r;
  Argb c1, c2;
  GradientMode mode;
  std::optional<Border> border;
  bool operator==(const GradientRoundRectCall&) const = default;
};
struct GradientRectCall {
  float x, y, w, h;
  Argb c1, c2;
  GradientMode mode;
  bool operator==(const GradientRectCall&) const = default;
};
struct RectCall {
  float x, y, w, h;
  Argb color;
  bool operator==(const RectCall&) const = default;
};
struct EllipseCall {
  float x, y, w, h;
  Argb color;
  bool operator==(const EllipseCall&) const = default;
};
struct GradientEllipseCall {
  float x, y, w, h;
  Argb c1, c2;
  GradientMode mode;
  bool operator==(const GradientEllipseCall&) const = default;
};
struct StrokeEllipseCall {
  float x, y, w, h;
  Argb color;
  float width;
  bool operator==(const StrokeEllipseCall&) const = default;
};
struct ArcCall {
  float x, y, w, h, start, sweep;
  Argb color;
  float width;
  bool operator==(const ArcCall&) const = default;
};
struct PolylineCall {
  // An owned copy, since the painter hands over a span whose storage may be gone by the time a
  // test looks.
  std::vector<PointF> points;
  Argb color;
  float width;
  bool operator==(const PolylineCall&) const = default;
};
struct PolygonCall {
  std::vector<PointF> points;
  Argb color;
  bool operator==(const PolygonCall&) const = default;
};
struct TextCall {
  FontId font;
  ColorRef color;
  // The box as draw_text() stores it, which for single-line text can differ from the one passed
  // in.
  RectI rect;
  std::string text;
  unsigned flags;
  bool operator==(const TextCall&) const = default;
};

using CanvasCall = std::variant<RoundRectCall, GradientRoundRectCall, GradientRectCall, RectCall, EllipseCall,
                                GradientEllipseCall, StrokeEllipseCall, ArcCall, PolylineCall, PolygonCall, TextCall>;

// Calls of all kinds share one list in drawing order, so a test can also check what was painted
// over what.
class RecordingCanvas final : public Canvas {
 public:
  // The reference shows later drawing and clear() too; copy the list to compare two paints.
  const std::vector<CanvasCall>& calls() const { return calls_; }
  void clear() { calls_.clear(); }

  // Keeps the drawing order and returns copies, which stay valid after clear() or more drawing.
  // For a list of rect, text, rect, asking for RectCall gives the first and third; a kind that was
  // never drawn gives an empty vector. A type that is not an alternative of CanvasCall does not
  // compile.
  template <typename Call>
  std::vector<Call> calls_of() const {
    std::vector<Call> out;
    for (const auto& call : calls_) {
      if (const auto* c = std::get_if<Call>(&call)) out.push_back(*c);
    }
    return out;
  }

  void fill_round_rect(float x, float y, float w, float h, float r, std::optional<Argb> fill,
                       std::optional<Border> border) override {
    calls_.push_back(RoundRectCall{x, y, w, h, r, fill, border});
  }
  void fill_gradient_round_rect(float x, float y, float w, float h, float r, Argb c1, Argb c2, GradientMode mode,
                                std::optional<Border> border) override {
    calls_.push_back(GradientRoundRectCall{x, y, w, h, r, c1, c2, mode, border});
  }
  void fill_gradient_rect(float x, float y, float w, float h, Argb c1, Argb c2, GradientMode mode) override {
    calls_.push_back(GradientRectCall{x, y, w, h, c1, c2, mode});
  }
  void fill_rect(float x, float y, float w, float h, Argb color) override {
    calls_.push_back(RectCall{x, y, w, h, color});
  }
  void fill_ellipse(float x, float y, float w, float h, Argb color) override {
    calls_.push_back(EllipseCall{x, y, w, h, color});
  }
  void fill_gradient_ellipse(float x, float y, float w, float h, Argb c1, Argb c2, GradientMode mode) override {
    calls_.push_back(GradientEllipseCall{x, y, w, h, c1, c2, mode});
  }
  void stroke_ellipse(float x, float y, float w, float h, Argb color, float width) override {
    calls_.push_back(StrokeEllipseCall{x, y, w, h, color, width});
  }
  void stroke_arc(float x, float y, float w, float h, float start, float sweep, Argb color, float width) override {
    calls_.push_back(ArcCall{x, y, w, h, start, sweep, color, width});
  }
  void stroke_polyline(std::span<const PointF> points, Argb color, float width) override {
    // The inner braces build the vector from the iterator pair, copying the points while the span
    // is still valid.
    calls_.push_back(PolylineCall{{points.begin(), points.end()}, color, width});
  }
  void fill_polygon(std::span<const PointF> points, Argb color) override {
    calls_.push_back(PolygonCall{{points.begin(), points.end()}, color});
  }
  // A stand-in advance: 6 device pixels per byte.
  float text_width(FontId, std::string_view utf8) override { return 6.0f * static_cast<float>(utf8.size()); }
  // A single-line text is kept with the box its page gave it, before the kit
  // grew the box for Thai marks (ui/kit.hpp).
  void draw_text(FontId font, ColorRef color, RectI rect, std::string_view utf8, unsigned flags) override {
    // Text that is not single-line keeps its rect unchanged.
    const RectI box = text_flags::single_line(flags) ? single_line_box(rect) : rect;
    // The string_view is copied into a string, as the caller's buffer need not outlive the call.
    calls_.push_back(TextCall{font, color, box, std::string(utf8), flags});
  }

 private:
  std::vector<CanvasCall> calls_;
};

// Readable failure messages, one printer per call.
struct Hex {
  // A wrapper type lets colours have a printer of their own, apart from that of plain numbers.
  Argb v;
};
// Switches back to decimal because std::hex sticks to the stream and would change integers printed
// later, such as modes and flags. A value of 255 prints as 0xff, without padding.
inline std::ostream& operator<<(std::ostream& os, Hex h) { return os << "0x" << std::hex << h.v << std::dec; }
// Each point is followed by a space, so callers can append the colour directly. Argument lookup
// for this type searches std and velkar::ui but not this namespace, so the printers below find it
// by ordinary lookup and it must stay declared above them.
inline std::ostream& operator<<(std::ostream& os, const std::vector<PointF>& ps) {
  for (auto p : ps) os << p << ' ';
  return os;
}
// Testing for a value first avoids reading an empty optional, and the word none cannot be mistaken
// for colour 0.
inline std::ostream& operator<<(std::ostream& os, const std::optional<Argb>& c) {
  return c ? os << Hex{*c} : os << "none";
}
inline std::ostream& operator<<(std::ostream& os, const std::optional<Border>& b) {
  return b ? os << "border " << Hex{b->color} << " w " << b->width : os << "no border";
}
// The common part of the shape printers; it ends in a space and returns the stream so that the
// chain can go on. For 10, 20, 30, 40 it writes 10,20 30x40.
inline std::ostream& box(std::ostream& os, float x, float y, float w, float h) {
  return os << x << ',' << y << ' ' << w << 'x' << h << ' ';
}

inline std::ostream& operator<<(std::ostream& os, const RoundRectCall& c) {
  // The name is streamed inside the argument, so it is written before box() adds the numbers. A
  // shape at 1,2 sized 30x40 with radius 4 and neither fill nor border reads: round_rect 1,2 30x40
  // r 4 fill none no border.
  return box(os << "round_rect ", c.x, c.y, c.w, c.h) << "r " << c.r << " fill " << c.fill << ' ' << c.border;
}
inline std::ostream& operator<<(std::ostream& os, const GradientRoundRectCall& c) {
  // The mode is cast so that it prints as its number.
  return box(os << "gradient_round_rect ", c.x, c.y, c.w, c.h)
         << "r " << c.r << ' ' << Hex{c.c1} << "->" << Hex{c.c2} << " mode " << int(c.mode) << ' ' << c.border;
}
inline std::ostream& operator<<(std::ostream& os, const GradientRectCall& c) {
  return box(os << "gradient_rect ", c.x, c.y, c.w, c.h) << Hex{c.c1} << "->" << Hex{c.c2} << " mode "
                                                          << int(c.mode);
}
inline std::ostream& operator<<(std::ostream& os, const RectCall& c) {
  return box(os << "rect ", c.x, c.y, c.w, c.h) << Hex{c.color};
}
inline std::ostream& operator<<(std::ostream& os, const EllipseCall& c) {
  return box(os << "ellipse ", c.x, c.y, c.w, c.h) << Hex{c.color};
}
inline std::ostream& operator<<(std::ostream& os, const GradientEllipseCall& c) {
  return box(os << "gradient_ellipse ", c.x, c.y, c.w, c.h) << Hex{c.c1} << "->" << Hex{c.c2} << " mode "
                                                              << int(c.mode);
}
inline std::ostream& operator<<(std::ostream& os, const StrokeEllipseCall& c) {
  return box(os << "stroke_ellipse ", c.x, c.y, c.w, c.h) << Hex{c.color} << " w " << c.width;
}
inline std::ostream& operator<<(std::ostream& os, const ArcCall& c) {
  // The angles appear as a start and a sweep, not as a start and an end.
  return box(os << "arc ", c.x, c.y, c.w, c.h) << "from " << c.start << " by " << c.sweep << ' ' << Hex{c.color}
                                               << " w " << c.width;
}
inline std::ostream& operator<<(std::ostream& os, const PolylineCall& c) {
  return os << "polyline " << c.points << Hex{c.color} << " w " << c.width;
}
inline std::ostream& operator<<(std::ostream& os, const PolygonCall& c) {
  return os << "polygon " << c.points << Hex{c.color};
}
inline std::ostream& operator<<(std::ostream& os, const TextCall& c) {
  // The rect is printed as left,top right,bottom, unlike the x,y and width x height of the shapes
  // above.
  return os << "text font " << int(c.font) << " '" << c.text << "' rect " << c.rect.left << ',' << c.rect.top << ' '
            << c.rect.right << ',' << c.rect.bottom << " flags " << c.flags;
}

}  // namespace velkar::test
