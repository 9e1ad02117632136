#pragma once
// What the window shows when an elevated relaunch started it as another account
// than the one that asked: one message in place of the sign-in screen, which
// would be empty (that account has neither the user's sign-in nor the game's log).
#include <string_view>

#include "ui/canvas.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

inline constexpr std::string_view kOtherAccountTitle = "เปิดด้วยบัญชีผู้ดูแลระบบอื่น";
inline constexpr std::string_view kOtherAccountMessage =
    "Windows เปิดโปรแกรมนี้ในชื่อบัญชีผู้ดูแลระบบอีกบัญชีหนึ่ง ซึ่งไม่เห็นการเข้าสู่ระบบและเกมของบัญชีคุณ "
    "กรุณาปิดหน้าต่างนี้ แล้วเปิดโปรแกรมจากบัญชีที่มีสิทธิ์ผู้ดูแลระบบเอง หรือขอให้ผู้ดูแลเครื่องเพิ่มสิทธิ์ให้บัญชีของคุณ";

void paint_other_account_notice(Canvas& canvas, const WindowState& state);

}  // namespace velkar::ui
