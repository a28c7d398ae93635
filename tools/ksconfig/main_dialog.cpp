/*
 * Runs the main configuration dialog over one MainDialog state. create_main_dialog fills that
 * state before the window exists: the language, the device node's settings text parsed into token
 * flags, a copy to compare against on OK, the driver identity and the status lines. Each option
 * button goes through change_option, which reads the controls into the state, changes the flags,
 * composes the settings text and writes the controls back. Each paint rewrites the texts and, once
 * settings are loaded, shows the flags again. OK saves a changed text only after the user says
 * yes, and can then restart Windows.
 */
#include "tools/ksconfig/main_dialog.h"

#include <windows.h>

#include "tools/common/dialog_about.h"
#include "tools/common/dialog_app.h"
#include "tools/common/dialog_exchange.h"
#include "tools/common/dialog_frame.h"
#include "tools/common/aspi_access.h"
#include "tools/common/device_node.h"
#include "tools/common/driver_query.h"
#include "tools/common/text_builder.h"
#include "tools/ksconfig/flag_view.h"
#include "tools/ksconfig/nonstandard_dialog.h"
#include "tools/ksconfig/resource.h"
#include "tools/ksconfig/restart.h"
#include "tools/ksconfig/speed_dialog.h"
#include "tools/ksconfig/texts.h"

namespace ks::ksconfig {
namespace {

namespace token = tools::token;
using tools::Direction;
using tools::Exchange;

// A control id and the text-table number written into that control on every paint.
struct ControlText {
  int id;
  int text;
};

// The controls whose template text the table replaces (1037 is apply_flags_to_controls's).
constexpr ControlText kControlTexts[] = {
    {IDC_MODE_GROUP, text_number::kModeGroup},       {IDC_MODE_AUTO, text_number::kModeAuto},
    {IDC_MODE_SPP, text_number::kModeSpp},           {IDC_MODE_BIDI, text_number::kModeBidi},
    {IDC_MODE_IBM, text_number::kModeIbm},           {IDC_MODE_EPP, text_number::kModeEpp},
    {IDC_MODE_EPPF, text_number::kModeEppFast},      {IDC_EPP_DETECTION_OFF, text_number::kEppDetectionOff},
    {IDC_FAST_OPTION, text_number::kFastOption},     {IDC_PORT_GROUP, text_number::kPortGroup},
    {IDC_PORT_AUTO, text_number::kPortAuto},         {IDC_PORT_378, text_number::kPort378},
    {IDC_PORT_278, text_number::kPort278},           {IDC_PORT_3BC, text_number::kPort3BC},
    {IDC_RESTORE_STANDARDS, text_number::kRestoreStandards}, {IDC_SEARCH_SLAVE, text_number::kSearchSlave},
    {IDC_STATUS_MESSAGES, text_number::kStatusMessages}, {IDC_TEST_SPEED, text_number::kTestSpeed},
    {IDCANCEL, text_number::kCancel},
};

struct ModeButton {
  int id;
  int flag;
};

// The flag set_mode_flag receives for each standard mode button; Automatic passes
// tools::kAutomatic. 1037 is absent because its mode comes from the non-standard dialog.
constexpr ModeButton kModeButtons[] = {
    {IDC_MODE_AUTO, tools::kAutomatic}, {IDC_MODE_SPP, token::kSpp}, {IDC_MODE_BIDI, token::kBidi},
    {IDC_MODE_IBM, token::kIbm},        {IDC_MODE_EPP, token::kEpp}, {IDC_MODE_EPPF, token::kEppFast},
};

// The port flag is the port's position, 0 to 2, in the order 378, 278, 3BC, the same order as
// flag_view's port table.
constexpr ModeButton kPortButtons[] = {
    {IDC_PORT_AUTO, tools::kAutomatic}, {IDC_PORT_378, 0}, {IDC_PORT_278, 1}, {IDC_PORT_3BC, 2}};

// Every text shown comes from the table, in the language chosen at creation.
const char* table_text(const MainDialog& dialog, int number) { return text(number, dialog.language); }

// The members and their controls, in the exchange order.
void exchange_members(HWND window, MainDialog& dialog, Direction direction) {
  // Only the check-box members and the three status lines are exchanged; the mode and port radio
  // buttons are set from the flags by apply_flags_to_controls.
  const Exchange items[] = {
      {Exchange::Kind::Check, IDC_EPP_DETECTION_OFF, &dialog.epp_detection_off, nullptr, 0},
      {Exchange::Kind::Check, IDC_STATUS_MESSAGES, &dialog.status_messages_on, nullptr, 0},
      {Exchange::Kind::Text, IDC_STATUS_LINE_1, nullptr, dialog.status.line1, kLineCapacity},
      {Exchange::Kind::Text, IDC_STATUS_LINE_2, nullptr, dialog.status.line2, kLineCapacity},
      {Exchange::Kind::Text, IDC_STATUS_LINE_3, nullptr, dialog.status.line3, kLineCapacity},
      {Exchange::Kind::Check, IDC_FAST_OPTION, &dialog.fast_option_on, nullptr, 0},
      {Exchange::Kind::Check, IDC_SEARCH_SLAVE, &dialog.search_slave_on, nullptr, 0},
  };
  tools::exchange(window, items, direction);
}

// Button 1037 is a push button, or the radio button of a non-standard mode.
void set_nonstandard_kind(HWND window, bool radio) {
  HWND button = GetDlgItem(window, IDC_NONSTANDARD);
  const LONG_PTR kind = radio ? BS_AUTORADIOBUTTON : BS_PUSHBUTTON;
  // BM_SETSTYLE is sent only when the button type under BS_TYPEMASK differs, so repeated paints do
  // not restyle and redraw the button each time.
  if ((GetWindowLongPtrA(button, GWL_STYLE) & BS_TYPEMASK) != kind) SendMessageA(button, BM_SETSTYLE, kind, TRUE);
}

void apply_flags_to_controls(HWND window, MainDialog& dialog) {
  // apply_group_rules also clears the later mode and port flags in dialog.settings; the text is
  // composed again only by the next change_option.
  const FlagView view = apply_group_rules(dialog.settings);
  CheckRadioButton(window, IDC_PORT_AUTO, IDC_PORT_3BC, view.port_button);
  // The kind and text of 1037 are set before CheckRadioButton runs over 1031 to 1037, which takes
  // 1037 in when a non-standard mode is kept.
  set_nonstandard_kind(window, view.nonstandard_radio);
  tools::write_text(window, IDC_NONSTANDARD, table_text(dialog, view.nonstandard_text));
  CheckRadioButton(window, IDC_MODE_AUTO, IDC_NONSTANDARD, view.mode_button);
  // The members are set as well as the boxes, because exchange_members later writes the members to
  // the controls and would otherwise put back their earlier values.
  dialog.epp_detection_off = view.epp_detection_off;
  dialog.fast_option_on = view.fast_option_on;
  dialog.status_messages_on = view.status_messages_on;
  dialog.search_slave_on = view.search_slave_on;
  tools::write_check(window, IDC_EPP_DETECTION_OFF, dialog.epp_detection_off);
  tools::write_check(window, IDC_FAST_OPTION, dialog.fast_option_on);
  tools::write_check(window, IDC_STATUS_MESSAGES, dialog.status_messages_on);
  tools::write_check(window, IDC_SEARCH_SLAVE, dialog.search_slave_on);
}

// Returns MessageBoxA's answer, IDYES or IDNO.
int ask(HWND window, const MainDialog& dialog, int question) {
  return MessageBoxA(window, table_text(dialog, question), table_text(dialog, text_number::kCaption),
                     MB_YESNO | MB_ICONQUESTION);
}

// OK: nothing changed closes at once; otherwise save after a Yes, then offer
// the restart the new settings need.
void confirm_and_save(HWND window, MainDialog& dialog) {
  // The composed text is compared with the copy taken at creation; when nothing changed, the
  // dialog closes without asking.
  if (!tools::settings_changed(dialog.settings.settings_text, dialog.initial_settings_text)) {
    EndDialog(window, IDOK);
    return;
  }
  // Answering No returns without EndDialog, so the dialog stays open.
  if (ask(window, dialog, text_number::kSaveQuestion) != IDYES) return;
  const char* settings = dialog.settings.settings_text;
  const auto length = static_cast<std::size_t>(lstrlenA(settings));
  bool restart = false;
  // The restart is offered only when the write succeeds; a failed write still closes the dialog.
  if (tools::write_adapter_settings(settings, length)) {
    restart = ask(window, dialog, text_number::kRestartQuestion) == IDYES;
  }
  EndDialog(window, IDOK);
  // The dialog is ended first; the restart follows only after a Yes.
  if (restart) restart_windows();
}

void speed_test(HWND window, MainDialog& dialog) {
  // The controls are read first so the members hold what the user sees, and they are written back
  // once the test and its dialog are done.
  exchange_members(window, dialog, Direction::FromControls);
  // The measurement goes to the host adapter where the driver answered. The result dialog appears
  // only when the measurement succeeds, and it gets rate_result[1].
  if (tools::measure_transfer_rate(tools::system_aspi(), dialog.driver_host_adapter, dialog.rate_result)) {
    run_speed_dialog(dialog.instance, window, dialog.language, dialog.rate_result[1]);
  }
  exchange_members(window, dialog, Direction::ToControls);
}

// Every other button: read the controls, change the flags, compose, (show
// the flags), write the controls.
bool change_option(HWND window, MainDialog& dialog, int id) {
  tools::SettingsModel& settings = dialog.settings;
  exchange_members(window, dialog, Direction::FromControls);
  // apply stays true for the mode buttons, 1037 and Restore Standards, whose changes can alter
  // which buttons the group rule checks; port buttons and check boxes already show their own
  // change.
  bool apply = true;
  bool handled = false;
  for (const ModeButton& button : kModeButtons) {
    if (button.id == id) {
      tools::set_mode_flag(settings, button.flag);
      handled = true;
    }
  }
  for (const ModeButton& button : kPortButtons) {
    if (button.id == id) {
      tools::set_port_flag(settings, button.flag);
      apply = false;
      handled = true;
    }
  }
  switch (id) {
    case IDC_NONSTANDARD: {
      const int choice = run_nonstandard_dialog(dialog.instance, window, dialog.language);
      // Choices 1 to 4 map to kEpp1 through kEpp1 + 3; e.g. choice 3 sets kEpp1 + 2. A 0 leaves
      // the flags as they were, but they are still composed and shown.
      if (choice >= 1 && choice <= 4) tools::set_mode_flag(settings, token::kEpp1 - 1 + choice);
      handled = true;
      break;
    }
    case IDC_RESTORE_STANDARDS:
      // An empty text parsed again leaves no mode or port flag set, so both groups show Automatic.
      settings.settings_text[0] = '\0';
      tools::parse_settings(settings);
      handled = true;
      break;
    case IDC_EPP_DETECTION_OFF:
      settings.token_flags[token::kEppOff] = dialog.epp_detection_off;
      apply = false;
      handled = true;
      break;
    case IDC_STATUS_MESSAGES:
      // The no-status and no-fast flags hold the inverse of their boxes, which were just read into
      // the members.
      settings.token_flags[token::kNoStatus] = !dialog.status_messages_on;
      apply = false;
      handled = true;
      break;
    case IDC_FAST_OPTION:
      settings.token_flags[token::kNoFastOption] = !dialog.fast_option_on;
      apply = false;
      handled = true;
      break;
    case IDC_SEARCH_SLAVE:
      settings.token_flags[token::kSlave] = dialog.search_slave_on;
      apply = false;
      handled = true;
      break;
    default:
      break;
  }
  // Unknown ids return false without composing; the controls were read, but no flag changed.
  if (!handled) return false;
  // compose_settings rebuilds settings_text from the flags, and that text is what OK compares and
  // saves.
  tools::compose_settings(settings);
  if (apply) apply_flags_to_controls(window, dialog);
  exchange_members(window, dialog, Direction::ToControls);
  return true;
}

bool on_command(HWND window, MainDialog& dialog, WPARAM wparam) {
  const int id = tools::clicked_button(wparam);
  switch (id) {
    case IDOK:
      confirm_and_save(window, dialog);
      return true;
    case IDCANCEL:
      EndDialog(window, IDCANCEL);
      return true;
    case IDC_TEST_SPEED:
      speed_test(window, dialog);
      return true;
    // An id of 0 from clicked_button is left to default handling.
    case 0:
      return false;
    default:
      // change_option returns false for ids it does not know.
      return change_option(window, dialog, id);
  }
}

void on_init(HWND window, MainDialog& dialog) {
  // Adds the About item to the system menu, sets the icon and writes the members, with the status
  // lines built at creation, to the controls.
  tools::add_about_item(window, dialog.instance, IDS_ABOUT_MENU, table_text(dialog, text_number::kAboutMenu));
  tools::set_window_icon(window, dialog.icon);
  exchange_members(window, dialog, Direction::ToControls);
}

// Every paint sets the texts and shows the flags again; the first one also
// reveals Test Speed for a drive that can record, or closes the dialog when
// there is no device node.
bool on_paint(HWND window, MainDialog& dialog) {
  // While minimised only the icon is painted; returning true skips the texts and flags.
  if (tools::paint_minimised(window, dialog.icon)) return true;
  for (const ControlText& control : kControlTexts) tools::write_text(window, control.id, table_text(dialog, control.text));
  tools::write_caption(window, table_text(dialog, text_number::kCaption));
  // Test Speed is revealed once, for a drive whose identity flags say it can record.
  // speed_button_shown stops later paints from repeating this, and InvalidateRect repaints the
  // dialog with the button.
  if (dialog.identity_found && (dialog.identity[tools::identity::kFlags] & tools::drive_flag::kCanRecord) != 0 &&
      !dialog.speed_button_shown) {
    dialog.speed_button_shown = true;
    ShowWindow(GetDlgItem(window, IDC_TEST_SPEED), SW_SHOW);
    InvalidateRect(window, nullptr, TRUE);
  }
  // Without a device node, create_main_dialog returned early, so settings_loaded is still false
  // and the flags are not shown before the dialog ends.
  if (!dialog.node_found) EndDialog(window, IDCANCEL);
  if (dialog.settings_loaded) apply_flags_to_controls(window, dialog);
  exchange_members(window, dialog, Direction::ToControls);
  // Returning FALSE leaves the painting itself to the default dialog handling.
  return false;
}

}  // namespace

void create_main_dialog(MainDialog& dialog, HINSTANCE instance) {
  dialog.instance = instance;
  dialog.icon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
  // The language follows the system default language id.
  dialog.language = tools::language_for(GetSystemDefaultLangID());

  char loaded[tools::kSettingsCapacity] = {};
  // The message box has no owner because the dialog window does not exist yet. node_found false
  // makes the first paint close the dialog.
  if (!tools::find_device_node(loaded, tools::NodeAcceptance::DeviceDescReadable)) {
    MessageBoxA(nullptr, table_text(dialog, text_number::kDriverNotFound), table_text(dialog, text_number::kCaption),
                MB_OK | MB_ICONEXCLAMATION);
    dialog.settings.settings_text[0] = '\0';
    dialog.node_found = false;
    return;
  }
  // copy_text cuts the loaded text to kSettingsCapacity.
  tools::copy_text(dialog.settings.settings_text, tools::kSettingsCapacity, loaded);
  tools::parse_settings(dialog.settings);
  // The copy is taken after parsing, and confirm_and_save compares against it.
  tools::copy_text(dialog.initial_settings_text, tools::kSettingsCapacity, dialog.settings.settings_text);
  dialog.settings_loaded = true;

  // identity_found decides both whether the status lines get the identity and whether Test Speed
  // can appear.
  dialog.identity_found = tools::query_driver_identity(tools::system_aspi(), dialog.identity, tools::ForeignFlag::Refuse,
                                                       dialog.driver_host_adapter);
  // The no-status flag is passed as loaded, before any change the user makes.
  dialog.status = build_status_lines(dialog.identity_found ? dialog.identity : nullptr,
                                     dialog.settings.token_flags[token::kNoStatus] != 0, dialog.language);
}

INT_PTR CALLBACK main_dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MainDialog* dialog = tools::dialog_state<MainDialog>(window, message, lparam);
  // dialog_state yields nullptr until the state is attached; such messages get FALSE.
  if (dialog == nullptr) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      on_init(window, *dialog);
      return TRUE;
    case WM_PAINT:
      return on_paint(window, *dialog);
    case WM_COMMAND:
      return on_command(window, *dialog, wparam);
    case WM_SYSCOMMAND:
      // System commands other than About return FALSE, so the system menu's default actions still
      // run.
      if (!tools::about_command(wparam)) return FALSE;
      tools::run_about_dialog(dialog->instance, window,
                              {IDD_ABOUT, IDC_ABOUT_VERSION, table_text(*dialog, text_number::kAboutCaption),
                               table_text(*dialog, text_number::kAboutVersion)});
      return TRUE;
    case WM_QUERYDRAGICON:
      // The icon handle is returned as the image for dragging the minimised dialog.
      return reinterpret_cast<INT_PTR>(dialog->icon);
    default:
      return FALSE;
  }
}

}  // namespace ks::ksconfig
