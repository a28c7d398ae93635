/*
 * Adds the About item to the system menu, sets the dialog's large and small icons, and paints the
 * icon centred while the window is minimised. The About item is added only when the marker string
 * resource loads non-empty and the system menu exists.
 */
#include "tools/common/dialog_frame.h"

#include <windows.h>

namespace ks::tools {
namespace {

constexpr int kStringCapacity = 256;

}  // namespace

void add_about_item(HWND dialog, HINSTANCE instance, UINT marker_string, const char* text) {
  char marker[kStringCapacity];
  // LoadStringA returns 0 when the string is missing or empty, and then no item is added; the
  // marker's own text is never used.
  if (LoadStringA(instance, marker_string, marker, kStringCapacity) == 0) return;
  HMENU menu = GetSystemMenu(dialog, FALSE);
  if (menu == nullptr) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, kAboutCommand, text);
}

void set_window_icon(HWND dialog, HICON icon) {
  SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool paint_minimised(HWND dialog, HICON icon) {
  if (!IsIconic(dialog)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  SendMessageA(dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(dialog, &client);
  // Centred with rounding up: a 37-pixel client and a 32-pixel icon give (37 - 32 + 1) / 2 = 3.
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, icon);
  EndPaint(dialog, &paint);
  return true;
}

}  // namespace ks::tools
