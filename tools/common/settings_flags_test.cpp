/*
 * Tests parsing, composing, group setting and change detection of the settings flags, through the
 * text that each one leaves in settings_text.
 */
#include "tools/common/settings_flags.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ks::tools {
namespace {

// The model starts zeroed and at most 255 bytes are copied, so the text always ends with a NUL.
SettingsModel parsed(const char* text) {
  SettingsModel model;
  std::strncpy(model.settings_text, text, kSettingsCapacity - 1);
  parse_settings(model);
  return model;
}

struct ParseCase {
  const char* stored;
  const char* composed;
};

class ParseSettings : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettings, KeepsTheKnownTokensInTableOrder) {
  EXPECT_STREQ(parsed(GetParam().stored).settings_text, GetParam().composed);
}

INSTANTIATE_TEST_SUITE_P(
    StoredValues, ParseSettings,
    testing::Values(ParseCase{"", ""}, ParseCase{"epp  sw", "EPP SW"}, ParseCase{"SLOW EPP", "EPP"},
                    ParseCase{"  P:278\tSPP  ", "SPP P:278"}, ParseCase{"SFS EPP- FA SW P:3BC", "FA SW EPP- P:3BC SFS"},
                    ParseCase{"EPP EPP EPP", "EPP"}, ParseCase{"EPPF EPP1 EPP2 EPP3 EPP5", "EPPF EPP1 EPP2 EPP3 EPP5"},
                    // Bytes of 80h and above separate tokens like spaces do.
                    ParseCase{"EPP\xA0SW", "EPP SW"}, ParseCase{"EPPX P:37 IBMX", ""},
                    // Both groups may hold several flags after loading; the dialog clears them.
                    ParseCase{"SPP BIDI P:378 P:278", "BIDI SPP P:378 P:278"}));

// The flags are set in the order port, SW, mode. The text still follows the table: SPP (3), SW
// (10), P:278 (13).
TEST(ComposeSettings, FollowsTheTableNotTheClicks) {
  SettingsModel model;
  set_port_flag(model, 1);
  model.token_flags[token::kNoFastOption] = 1;
  set_mode_flag(model, token::kSpp);
  compose_settings(model);
  EXPECT_STREQ(model.settings_text, "SPP SW P:278");
}

TEST(SetModeFlag, ClearsTheWholeGroupBeforeSettingOne) {
  // The mode group starts with EPP, EPP3 and SPP all set; one call leaves only EPP5.
  SettingsModel model = parsed("EPP EPP3 SPP FA P:378");
  set_mode_flag(model, token::kEpp5);
  compose_settings(model);
  EXPECT_STREQ(model.settings_text, "EPP5 FA P:378");
  set_mode_flag(model, kAutomatic);
  compose_settings(model);
  EXPECT_STREQ(model.settings_text, "FA P:378");
}

TEST(SetPortFlag, ClearsTheWholeGroupBeforeSettingOne) {
  // The port group starts with two flags set, which parsing allows; set_port_flag leaves at most
  // one.
  SettingsModel model = parsed("P:378 P:3BC EPP");
  set_port_flag(model, 2);
  compose_settings(model);
  EXPECT_STREQ(model.settings_text, "EPP P:3BC");
  set_port_flag(model, kAutomatic);
  compose_settings(model);
  EXPECT_STREQ(model.settings_text, "EPP");
}

// Only case and white space at either end are ignored; a doubled inner space or an emptied text
// counts as a change.
TEST(SettingsChanged, IgnoresCaseAndOuterSpaceOnly) {
  EXPECT_FALSE(settings_changed("EPP SW", " epp sw  "));
  EXPECT_FALSE(settings_changed("", "   "));
  EXPECT_TRUE(settings_changed("EPP SW", "EPP  SW"));
  EXPECT_TRUE(settings_changed("EPP", ""));
}

}  // namespace
}  // namespace ks::tools
