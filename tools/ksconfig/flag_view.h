// What the main dialog's controls show for a set of token flags, with the
// group rule applied: of the mode flags and of the port flags only the first
// set one (in table order) is kept.
#pragma once

#include "tools/common/settings_flags.h"

namespace ks::ksconfig {

struct FlagView {
  int port_button;          // the checked button of 1011 to 1014
  int mode_button;          // the checked button of 1031 to 1037
  bool nonstandard_radio;   // button 1037 is the checked radio button of a non-standard mode
  int nonstandard_text;     // its text: 55 as push button, 35 to 38 as radio button
  bool epp_detection_off;   // check box 1001
  bool fast_option_on;      // 1030
  bool status_messages_on;  // 1023
  bool search_slave_on;     // 1038
};

// Clears every mode and port flag after the first of its group and returns
// the view; settings_text is not recomposed here (the next change does it).
FlagView apply_group_rules(tools::SettingsModel& model);

}  // namespace ks::ksconfig
