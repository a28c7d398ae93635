/*
 * Runs the modal speed result dialog. run_speed_dialog keeps the language and rate in a
 * SpeedDialog on its stack and hands its address to run_dialog. speed_procedure gets that state
 * back through dialog_state for each message, writes the two result lines on paint and closes on
 * OK or Cancel.
 */
#include "tools/ksconfig/speed_dialog.h"

#include <windows.h>

#include "tools/common/dialog_app.h"
#include "tools/common/dialog_exchange.h"
#include "tools/ksconfig/resource.h"
#include "tools/ksconfig/speed_result.h"

namespace ks::ksconfig {
namespace {

struct SpeedDialog {
  tools::Language language;
  std::uint32_t write_rate;
};

INT_PTR CALLBACK speed_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  SpeedDialog* dialog = tools::dialog_state<SpeedDialog>(window, message, lparam);
  // With no state yet, the message is left to default handling.
  if (dialog == nullptr) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    // The lines are rebuilt on every paint; returning FALSE leaves the painting itself to the
    // default dialog handling.
    case WM_PAINT: {
      const SpeedLines lines = speed_result_lines(dialog->write_rate, dialog->language);
      tools::write_text(window, IDC_SPEED_LINE_1, lines.first);
      tools::write_text(window, IDC_SPEED_LINE_2, lines.second);
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return FALSE;
      EndDialog(window, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void run_speed_dialog(HINSTANCE instance, HWND owner, tools::Language language, std::uint32_t write_rate) {
  SpeedDialog dialog{language, write_rate};
  tools::run_dialog(instance, IDD_SPEED_RESULT, owner, speed_procedure, &dialog);
}

}  // namespace ks::ksconfig
