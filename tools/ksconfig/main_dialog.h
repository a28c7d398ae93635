// The main configuration dialog (template 102): its state and its procedure.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tools/common/identity_fields.h"
#include "tools/common/language.h"
#include "tools/common/settings_flags.h"
#include "tools/ksconfig/status_lines.h"

namespace ks::ksconfig {

struct MainDialog {
  HINSTANCE instance = nullptr;
  tools::Language language = tools::Language::English;
  tools::SettingsModel settings;
  char initial_settings_text[tools::kSettingsCapacity] = {};
  std::uint8_t identity[tools::kIdentitySize] = {};
  bool identity_found = false;
  std::uint8_t driver_host_adapter = 0;  // where the driver answered; the measurement goes there
  std::uint32_t rate_result[2] = {};
  StatusLines status{};
  bool epp_detection_off = false;
  bool status_messages_on = false;
  bool fast_option_on = false;
  bool search_slave_on = false;
  bool node_found = true;
  bool settings_loaded = false;
  bool speed_button_shown = false;
  HICON icon = nullptr;
};

// The creation steps that come before the window: language, device node and
// settings, driver query, status lines (and the message when there is no
// device node).
void create_main_dialog(MainDialog& dialog, HINSTANCE instance);

INT_PTR CALLBACK main_dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace ks::ksconfig
