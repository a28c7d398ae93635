// The status message dialog (template 102): its state and its procedure.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tools/common/identity_fields.h"
#include "tools/common/language.h"
#include "tools/ksstatus/fa_token.h"

namespace ks::ksstatus {

inline constexpr std::size_t kErrorTextCapacity = 256;

struct MessageDialog {
  HINSTANCE instance = nullptr;
  tools::Language language = tools::Language::English;
  char error_text[kErrorTextCapacity] = {};
  bool dont_show = false;
  char settings_text[kEditedCapacity] = {};
  HICON icon = nullptr;
};

// The creation steps: language, driver query, and whether there is anything
// to tell (show_message).
void create_message_dialog(MessageDialog& dialog, HINSTANCE instance);

INT_PTR CALLBACK message_dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace ks::ksstatus
