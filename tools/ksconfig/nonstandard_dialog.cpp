/*
 * Runs the dialog for picking a non-standard EPP mode over a small state held on
 * run_nonstandard_dialog's stack. A choice button only records 1 to 4 in selection. OK ends the
 * dialog with that number and Cancel with 0. Texts are set on every paint, in the language passed
 * in.
 */
#include "tools/ksconfig/nonstandard_dialog.h"

#include <windows.h>

#include "tools/common/dialog_app.h"
#include "tools/common/dialog_exchange.h"
#include "tools/ksconfig/resource.h"
#include "tools/ksconfig/texts.h"

namespace ks::ksconfig {
namespace {

struct NonstandardDialog {
  tools::Language language;
  int selection;
};

// A button's position here plus one is its choice number; e.g. IDC_NS_CHIPSET records 3.
constexpr int kChoiceButtons[] = {IDC_NS_FARPOINT, IDC_NS_COMPAQ, IDC_NS_CHIPSET, IDC_NS_SLOW};
constexpr int kLines[] = {IDC_NS_HEADING, IDC_NS_ADVICE_1, IDC_NS_ADVICE_2};

void set_texts(HWND window, const NonstandardDialog& dialog) {
  tools::write_text(window, IDCANCEL, text(text_number::kCancel, dialog.language));
  for (int i = 0; i < 4; ++i) {
    tools::write_text(window, kChoiceButtons[i], text(text_number::kNonstandardChoices + i, dialog.language));
  }
  for (int i = 0; i < 3; ++i) {
    // The heading and both advice lines take consecutive table texts, starting at
    // kNonstandardHeading.
    tools::write_text(window, kLines[i], text(text_number::kNonstandardHeading + i, dialog.language));
  }
}

bool on_command(HWND window, NonstandardDialog& dialog, WPARAM wparam) {
  const int id = tools::clicked_button(wparam);
  for (int i = 0; i < 4; ++i) {
    if (kChoiceButtons[i] == id) {
      dialog.selection = i + 1;
      return true;
    }
  }
  if (id == IDOK) {
    // OK before any pick ends the dialog with 0, the same result as Cancel.
    EndDialog(window, dialog.selection);
    return true;
  }
  if (id == IDCANCEL) {
    EndDialog(window, 0);
    return true;
  }
  return false;
}

INT_PTR CALLBACK nonstandard_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  NonstandardDialog* dialog = tools::dialog_state<NonstandardDialog>(window, message, lparam);
  if (dialog == nullptr) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_PAINT:
      set_texts(window, *dialog);
      return FALSE;
    case WM_COMMAND:
      return on_command(window, *dialog, wparam);
    default:
      return FALSE;
  }
}

}  // namespace

int run_nonstandard_dialog(HINSTANCE instance, HWND owner, tools::Language language) {
  NonstandardDialog dialog{language, 0};
  return static_cast<int>(tools::run_dialog(instance, IDD_NONSTANDARD, owner, nonstandard_procedure, &dialog));
}

}  // namespace ks::ksconfig
