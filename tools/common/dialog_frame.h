// What both programs' main dialogs do around their controls: the About item
// of the system menu, the application icon as window icon, the icon drawn
// while minimised.
#pragma once

#include <windows.h>

namespace ks::tools {

// System-menu command of the About item.
inline constexpr UINT kAboutCommand = 0x0010;
inline constexpr UINT kSystemCommandMask = 0xFFF0;

// Appends a separator and the About item with `text`, when string resource
// `marker_string` is not empty (as the programs decide whether they have an
// About box at all).
void add_about_item(HWND dialog, HINSTANCE instance, UINT marker_string, const char* text);

// The icon as the window's large and small icon.
void set_window_icon(HWND dialog, HICON icon);

// While the window is minimised: paints the icon centred over the erased
// icon background and returns true; otherwise returns false and paints nothing.
bool paint_minimised(HWND dialog, HICON icon);

inline bool about_command(WPARAM wparam) { return (wparam & kSystemCommandMask) == kAboutCommand; }

}  // namespace ks::tools
