/*
 * Reads and writes check boxes, control texts and dialog captions, changing a check or a text only
 * when it differs from what the control already shows.
 */
#include "tools/common/dialog_exchange.h"

#include <windows.h>

#include "tools/common/plain_text.h"
#include "tools/common/text_builder.h"

namespace ks::tools {
namespace {

constexpr int kTextCapacity = 512;

void write_window_text(HWND window, const char* text) {
  char shown[kTextCapacity];
  GetWindowTextA(window, shown, kTextCapacity);
  if (!text::same(shown, text)) SetWindowTextA(window, text);
}

}  // namespace

bool read_check(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void write_check(HWND dialog, int id, bool checked) {
  if (read_check(dialog, id) != checked) CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void read_text(HWND dialog, int id, char* text, std::size_t capacity) {
  // GetDlgItemTextA cuts the text to capacity - 1 characters and always ends it with a NUL.
  GetDlgItemTextA(dialog, id, text, static_cast<int>(capacity));
}

void write_text(HWND dialog, int id, const char* text) { write_window_text(GetDlgItem(dialog, id), text); }

void write_caption(HWND dialog, const char* text) { write_window_text(dialog, text); }

}  // namespace ks::tools
