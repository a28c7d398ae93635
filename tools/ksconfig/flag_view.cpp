/*
 * Turns a settings model's token flags into what the main dialog's controls show. Before mapping,
 * it keeps at most one port flag and one mode flag set. keep_first does the clearing.
 * apply_group_rules maps the kept flag's position to a button id and reads the four check-box
 * flags, two of them inverted.
 */
#include "tools/ksconfig/flag_view.h"

#include "tools/ksconfig/resource.h"
#include "tools/ksconfig/texts.h"

namespace ks::ksconfig {
namespace {

namespace token = tools::token;

constexpr int kStandardModeButtons[] = {IDC_MODE_EPPF, IDC_MODE_EPP, IDC_MODE_BIDI, IDC_MODE_SPP, IDC_MODE_IBM};
constexpr int kPortButtons[] = {IDC_PORT_378, IDC_PORT_278, IDC_PORT_3BC};

// Index of the first set flag from `first` to `last` (or -1); the later set
// ones are cleared.
int keep_first(tools::SettingsModel& model, int first, int last) {
  // -1 means no flag in the range is set; the caller then checks the Automatic button.
  int kept = -1;
  for (int i = first; i <= last; ++i) {
    if (model.token_flags[i] == 0) continue;
    if (kept < 0) {
      kept = i;
    } else {
      model.token_flags[i] = 0;
    }
  }
  return kept;
}

}  // namespace

FlagView apply_group_rules(tools::SettingsModel& model) {
  FlagView view{};
  const int port = keep_first(model, token::kFirstPort, token::kLastPort);
  view.port_button = port < 0 ? IDC_PORT_AUTO : kPortButtons[port - token::kFirstPort];

  const int mode = keep_first(model, token::kFirstMode, token::kLastMode);
  view.nonstandard_text = text_number::kChooseNonstandard;
  if (mode < 0) {
    view.mode_button = IDC_MODE_AUTO;
  } else if (mode < token::kEpp1) {
    // The kept mode indexes this table directly, so the modes below kEpp1 keep the table's order:
    // EPPF, EPP, BIDI, SPP, IBM.
    view.mode_button = kStandardModeButtons[mode];
  } else {
    view.mode_button = IDC_NONSTANDARD;
    view.nonstandard_radio = true;
    // The four special modes take consecutive texts: EPP1 gives 35, EPP3 gives 37.
    view.nonstandard_text = text_number::kNonstandardModeNames + (mode - token::kEpp1);
  }

  view.epp_detection_off = model.token_flags[token::kEppOff] != 0;
  view.fast_option_on = model.token_flags[token::kNoFastOption] == 0;
  view.status_messages_on = model.token_flags[token::kNoStatus] == 0;
  view.search_slave_on = model.token_flags[token::kSlave] != 0;
  return view;
}

}  // namespace ks::ksconfig
