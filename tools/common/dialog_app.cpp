/*
 * Starts a modal dialog from an integer resource id, passing `state` as the creation parameter
 * that dialog_state stores at WM_INITDIALOG.
 */
#include "tools/common/dialog_app.h"

#include <windows.h>

namespace ks::tools {

INT_PTR run_dialog(HINSTANCE instance, int template_id, HWND owner, DLGPROC procedure, void* state) {
  return DialogBoxParamA(instance, MAKEINTRESOURCEA(template_id), owner, procedure, reinterpret_cast<LPARAM>(state));
}

}  // namespace ks::tools
