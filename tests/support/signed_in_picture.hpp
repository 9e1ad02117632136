#pragma once
// A signed-in window painted onto a recording canvas, with look-ups by what a
// reader of the picture would point at: a text, a panel's corner, a circle's centre.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/recording_canvas.hpp"
#include "ui/pages/pages.hpp"

namespace velkar::test {

struct SignedInPicture {
  ui::WindowState state;
  ui::PageView view;
  RecordingCanvas canvas;

  SignedInPicture() {
    state.signed_in = true;
    view.tunnel.message = "กดปุ่มสีแดงก่อนเข้าเกม ROB RUN เพื่อลดปิงและกันหลุด";
    view.tunnel.game_server = "-";
  }

  void paint() {
    canvas.clear();
    ui::paint_signed_in(canvas, state, view);
  }

  float k() const { return static_cast<float>(std::max(state.dpi, 96)) / 96.0f; }

  std::optional<TextCall> text(std::string_view utf8) const {
    for (const TextCall& t : canvas.calls_of<TextCall>()) {
      if (t.text == utf8) return t;
    }
    return std::nullopt;
  }
  // The text drawn with its top-left corner at the logical point.
  std::optional<TextCall> text_at(int left, int top) const {
    const auto device = ui::Scale(state.dpi).rect({left, top, left, top});
    for (const TextCall& t : canvas.calls_of<TextCall>()) {
      if (t.rect.left == device.left && t.rect.top == device.top) return t;
    }
    return std::nullopt;
  }
  bool shows(std::string_view utf8) const { return text(utf8).has_value(); }

  // Panels whose top-left corner is at the logical point.
  std::vector<RoundRectCall> panels_at(float x, float y) const {
    std::vector<RoundRectCall> out;
    for (const RoundRectCall& c : canvas.calls_of<RoundRectCall>()) {
      if (c.x == x * k() && c.y == y * k()) out.push_back(c);
    }
    return out;
  }
  std::vector<GradientRoundRectCall> gradient_panels_at(float x, float y) const {
    std::vector<GradientRoundRectCall> out;
    for (const GradientRoundRectCall& c : canvas.calls_of<GradientRoundRectCall>()) {
      if (c.x == x * k() && c.y == y * k()) out.push_back(c);
    }
    return out;
  }
  // Filled circles around the logical centre, in drawing order, as (radius, colour).
  std::vector<std::pair<float, Argb>> circles_at(float cx, float cy) const {
    std::vector<std::pair<float, Argb>> out;
    for (const EllipseCall& c : canvas.calls_of<EllipseCall>()) {
      const bool centred = std::abs(c.x + c.w / 2 - cx * k()) < 0.01f && std::abs(c.y + c.h / 2 - cy * k()) < 0.01f;
      if (centred) out.emplace_back(c.w / 2, c.color);
    }
    return out;
  }
};

}  // namespace velkar::test
