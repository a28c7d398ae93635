/*
 * Runs the About box modally with the caller's AboutTexts as its dialog state. The caption and
 * version text are rewritten on every WM_PAINT, and OK or Cancel ends the dialog with that
 * button's id as its result.
 */
#include "tools/common/dialog_about.h"

#include <windows.h>

#include "tools/common/dialog_app.h"
#include "tools/common/dialog_exchange.h"

namespace ks::tools {
namespace {

INT_PTR CALLBACK about_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const AboutTexts* texts = dialog_state<const AboutTexts>(window, message, lparam);
  // Messages that arrive before WM_INITDIALOG find no state yet and get default handling.
  if (texts == nullptr) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_PAINT:
      write_caption(window, texts->caption);
      write_text(window, texts->version_control, texts->version);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return FALSE;
      EndDialog(window, LOWORD(wparam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void run_about_dialog(HINSTANCE instance, HWND owner, const AboutTexts& texts) {
  // The const is cast away only to pass the pointer through run_dialog's void*; the procedure
  // reads it back as const AboutTexts.
  run_dialog(instance, texts.template_id, owner, about_procedure, const_cast<AboutTexts*>(&texts));
}

}  // namespace ks::tools
