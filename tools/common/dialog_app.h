// The small dialog layer both programs stand on, in place of a class
// library: a modal dialog whose state is a struct handed over at creation
// and kept in the window's user data, so that its procedure reaches it
// without globals.
#pragma once

#include <windows.h>

namespace ks::tools {

// Runs template `template_id` modally with `state` as its procedure's state;
// the dialog's result.
INT_PTR run_dialog(HINSTANCE instance, int template_id, HWND owner, DLGPROC procedure, void* state);

// The state handed to run_dialog, from within the dialog procedure: stored at
// WM_INITDIALOG, null before (for the few messages that come earlier).
template <class State>
State* dialog_state(HWND dialog, UINT message, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, GWLP_USERDATA, lparam);
    return reinterpret_cast<State*>(lparam);
  }
  return reinterpret_cast<State*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

// The id of a clicked button in a WM_COMMAND, or 0 for any other command.
inline int clicked_button(WPARAM wparam) { return HIWORD(wparam) == BN_CLICKED ? LOWORD(wparam) : 0; }

}  // namespace ks::tools
