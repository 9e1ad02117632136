#pragma once
// The window's fonts, chosen once: the few font files fontconfig picks for the
// window's faces ("Segoe UI" and "Consolas" falling back to what the system
// has, Thai included) become a configuration of their own, and Pango sees only
// them. Fontconfig then neither keeps the system's whole configuration nor sorts
// every installed font for each face.
namespace velkar::os {

// Call once, before the first text is laid out. Without fontconfig's answers
// the system's configuration stays in use (the window looks the same either way).
void use_chosen_fonts();

}  // namespace velkar::os
