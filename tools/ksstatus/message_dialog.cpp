/*
 * Runs the start-up status dialog. create_message_dialog queries the driver before the dialog
 * exists, and only a non-working status fills the error text and sets g_show_message. The
 * procedure pushes the members into the controls on WM_INITDIALOG, and each paint writes the
 * localised texts and ends the dialog when g_show_message is false. Each click on the check box
 * rewrites the adapter settings through edit_fa_token, and the system menu gains an About item.
 */
#include "tools/ksstatus/message_dialog.h"

#include <windows.h>

#include "tools/common/dialog_about.h"
#include "tools/common/dialog_app.h"
#include "tools/common/dialog_exchange.h"
#include "tools/common/dialog_frame.h"
#include "tools/common/aspi_access.h"
#include "tools/common/device_node.h"
#include "tools/common/driver_query.h"
#include "tools/common/settings_flags.h"
#include "tools/common/text_builder.h"
#include "tools/ksstatus/resource.h"
#include "tools/ksstatus/texts.h"

namespace ks::ksstatus {
namespace {

using tools::Direction;
using tools::Exchange;

// Program-wide, as the start steps and the dialog share them.
std::uint8_t g_identity[tools::kIdentitySize];
// Stays false when the driver query fails or the status is working, and then the first paint ends
// the dialog.
bool g_show_message = false;

void exchange_members(HWND window, MessageDialog& dialog, Direction direction) {
  const Exchange items[] = {
      {Exchange::Kind::Text, IDC_ERROR_TEXT, nullptr, dialog.error_text, kErrorTextCapacity},
      {Exchange::Kind::Check, IDC_DONT_SHOW, &dialog.dont_show, nullptr, 0},
  };
  tools::exchange(window, items, direction);
}

// Every click stores the box's state at once as FA in the adapter settings.
void on_dont_show_clicked(HWND window, MessageDialog& dialog) {
  exchange_members(window, dialog, Direction::FromControls);
  char loaded[tools::kSettingsCapacity] = {};
  // Without a device node of the SCSI adapter class nothing is loaded, so the click writes
  // nothing.
  if (!tools::find_device_node(loaded, tools::NodeAcceptance::ScsiAdapterClass)) return;
  edit_fa_token(loaded, dialog.dont_show, dialog.settings_text);
  // The length excludes the NUL.
  const auto length = static_cast<std::size_t>(lstrlenA(dialog.settings_text));
  tools::write_adapter_settings(dialog.settings_text, length);
}

bool on_command(HWND window, MessageDialog& dialog, WPARAM wparam) {
  switch (tools::clicked_button(wparam)) {
    case IDC_DONT_SHOW:
      on_dont_show_clicked(window, dialog);
      return true;
    case IDOK:
    case IDCANCEL:
      EndDialog(window, LOWORD(wparam));
      return true;
    default:
      return false;
  }
}

// Every paint sets the texts; with nothing to report the dialog closes at
// once, so it never becomes usable.
bool on_paint(HWND window, MessageDialog& dialog) {
  if (tools::paint_minimised(window, dialog.icon)) return true;
  tools::write_text(window, IDC_HEADING, text(text_number::kHeading, dialog.language));
  tools::write_text(window, IDC_ADVICE, text(text_number::kAdvice, dialog.language));
  tools::write_text(window, IDC_DONT_SHOW, text(text_number::kDontShow, dialog.language));
  tools::write_caption(window, titles(dialog.language).caption);
  if (!g_show_message) EndDialog(window, IDOK);
  // Returning false leaves the painting itself to the default dialog handling.
  return false;
}

}  // namespace

void create_message_dialog(MessageDialog& dialog, HINSTANCE instance) {
  dialog.instance = instance;
  dialog.icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
  // Picks the language from the system default language ID; every text and title afterwards uses
  // it.
  dialog.language = tools::language_for(GetSystemDefaultLangID());
  std::uint8_t host_adapter = 0;
  if (!tools::query_driver_identity(tools::system_aspi(), g_identity, tools::ForeignFlag::Accept, host_adapter)) return;
  std::uint32_t status = tools::identity_dword(g_identity, tools::identity::kStatus);
  if (status == tools::driver_status::kWorking) return;
  // Status values 1 to 3 select their own text; anything above, say 7, is clamped to 4, the
  // undefined-error text.
  if (status > text_number::kUndefinedStatus) status = text_number::kUndefinedStatus;
  tools::copy_text(dialog.error_text, kErrorTextCapacity, text(static_cast<int>(status), dialog.language));
  g_show_message = true;
}

INT_PTR CALLBACK message_dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MessageDialog* dialog = tools::dialog_state<MessageDialog>(window, message, lparam);
  // Messages that arrive without dialog state are left to default handling.
  if (dialog == nullptr) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      tools::add_about_item(window, dialog->instance, IDS_ABOUT_MENU, titles(dialog->language).about_menu);
      tools::set_window_icon(window, dialog->icon);
      exchange_members(window, *dialog, Direction::ToControls);
      return TRUE;
    case WM_PAINT:
      return on_paint(window, *dialog);
    case WM_COMMAND:
      return on_command(window, *dialog, wparam);
    case WM_SYSCOMMAND: {
      if (!tools::about_command(wparam)) return FALSE;
      const Titles& shown = titles(dialog->language);
      tools::run_about_dialog(dialog->instance, window,
                              {IDD_ABOUT, IDC_ABOUT_VERSION, shown.about_caption, shown.about_version});
      return TRUE;
    }
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(dialog->icon);
    default:
      return FALSE;
  }
}

}  // namespace ks::ksstatus
