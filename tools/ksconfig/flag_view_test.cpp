/*
 * Checks apply_group_rules against settings texts parsed into a model. It checks which port and
 * mode buttons are checked, whether 1037 is a radio button and which text it gets. It also checks
 * which settings text remains once the clearing is composed again. A second test checks that the
 * four check boxes follow their flags, two of them inverted.
 */
#include "tools/ksconfig/flag_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/ksconfig/resource.h"

namespace ks::ksconfig {
namespace {

struct ViewCase {
  const char* stored;
  int port_button;
  int mode_button;
  bool nonstandard_radio;
  int nonstandard_text;
  const char* kept;  // the settings once recomposed
};

class FlagViewOfSettings : public testing::TestWithParam<ViewCase> {};

TEST_P(FlagViewOfSettings, ShowsTheFirstFlagOfEachGroup) {
  const ViewCase& c = GetParam();
  tools::SettingsModel model;
  std::strcpy(model.settings_text, c.stored);
  tools::parse_settings(model);
  const FlagView view = apply_group_rules(model);
  EXPECT_EQ(view.port_button, c.port_button);
  EXPECT_EQ(view.mode_button, c.mode_button);
  EXPECT_EQ(view.nonstandard_radio, c.nonstandard_radio);
  EXPECT_EQ(view.nonstandard_text, c.nonstandard_text);
  // Composing after the view shows what the group rule kept: "EPP5 EPP1" comes back as "EPP1", the
  // first set in token order, not the first written.
  tools::compose_settings(model);
  EXPECT_STREQ(model.settings_text, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FlagViewOfSettings,
    testing::Values(ViewCase{"", IDC_PORT_AUTO, IDC_MODE_AUTO, false, 55, ""},
                    ViewCase{"SPP BIDI", IDC_PORT_AUTO, IDC_MODE_BIDI, false, 55, "BIDI"},
                    ViewCase{"EPPF", IDC_PORT_AUTO, IDC_MODE_EPPF, false, 55, "EPPF"},
                    ViewCase{"IBM P:3BC", IDC_PORT_3BC, IDC_MODE_IBM, false, 55, "IBM P:3BC"},
                    ViewCase{"EPP3", IDC_PORT_AUTO, IDC_NONSTANDARD, true, 37, "EPP3"},
                    ViewCase{"EPP5 EPP1", IDC_PORT_AUTO, IDC_NONSTANDARD, true, 35, "EPP1"},
                    ViewCase{"EPP2 EPP", IDC_PORT_AUTO, IDC_MODE_EPP, false, 55, "EPP"},
                    ViewCase{"P:3BC P:278", IDC_PORT_278, IDC_MODE_AUTO, false, 55, "P:278"},
                    ViewCase{"P:378 P:278 P:3BC", IDC_PORT_378, IDC_MODE_AUTO, false, 55, "P:378"}));

TEST(FlagView, CheckBoxesShowTheirFlagsInverted) {
  tools::SettingsModel model;
  // This text sets only the two inverted flags, so status messages and the fast option read off,
  // and the two direct boxes stay off as well.
  std::strcpy(model.settings_text, "FA SW");
  tools::parse_settings(model);
  FlagView view = apply_group_rules(model);
  EXPECT_FALSE(view.status_messages_on);
  EXPECT_FALSE(view.fast_option_on);
  EXPECT_FALSE(view.epp_detection_off);
  EXPECT_FALSE(view.search_slave_on);
  std::strcpy(model.settings_text, "EPP- SFS");
  // This text sets the two direct flags and neither inverted one, so all four boxes read on.
  tools::parse_settings(model);
  view = apply_group_rules(model);
  EXPECT_TRUE(view.status_messages_on);
  EXPECT_TRUE(view.fast_option_on);
  EXPECT_TRUE(view.epp_detection_off);
  EXPECT_TRUE(view.search_slave_on);
}

}  // namespace
}  // namespace ks::ksconfig
