/*
 * Paints a complete window in one pass, opaque background first, then stripe, logo and caption
 * buttons, and last the panel with its message; each step covers the earlier ones, so the order
 * matters.
 */
#include "ui/other_account_notice.hpp"

#include "ui/kit.hpp"
#include "ui/logical_painter.hpp"
#include "ui/palette.hpp"
#include "ui/scale.hpp"

namespace velkar::ui {

void paint_other_account_notice(Canvas& canvas, const WindowState& state) {
  const Scale scale(state.dpi);
  LogicalPainter p(canvas, state.dpi, static_cast<float>(scale.px(kLogicalWidth)),
                   static_cast<float>(scale.px(kLogicalHeight)));
  fill_rect(canvas, 0, 0, p.width(), p.height(), 0xFF0B0B10);
  fill_gradient_rect(canvas, p.width(), std::max(p.s(3), 2.0f), 0xFFFF2A36, 0xFFA50A14, GradientMode::Horizontal);
  draw_logo(canvas, p.s(30), p.s(34), p.s(42));
  draw_caption_buttons(canvas, state.dpi, state.mouse);
  p.text(FontId::Title20, kWhite, {84, 32, 300, 58}, "VELKAR");
  p.text(FontId::Caps11, kRed, {84, 58, 300, 76}, "TORVANET");
  p.panel(110, 170, 600, 210, 14, 0xFF16161F);
  p.text(FontId::Title20, kWhite, {140, 196, 680, 228}, kOtherAccountTitle);
  // The message needs kWordBreak to wrap; without it, it would be one line ending in an ellipsis.
  p.text(FontId::Body13, kGrey, {140, 244, 680, 360}, kOtherAccountMessage, text_flags::kWordBreak);
}

}  // namespace velkar::ui
