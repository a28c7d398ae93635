// ksconfig on the bench, driven through the robot: what the dialogs show in
// every language, the choices a user makes and what reaches the registry,
// the questions at OK and the restart they lead to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/winbench/bench.h"
#include "tests/winbench/bench_robot.h"
#include "tools/ksconfig/resource.h"
#include "tools/ksconfig/texts.h"

namespace ks::bench {
namespace {

using tools::Language;
namespace tn = ksconfig::text_number;

// Index i is both the --lang code passed to the robot and static_cast<Language>(i) in the tests
// below, so this order must match the Language enum's order; for example, index 1 runs with "de"
// and expects the Language value 1 texts.
constexpr const char* kLanguageCodes[] = {"en", "de", "nl", "fr", "it", "es"};
constexpr const char* kRestartKey = "Software\\Kestral Bench";
// Win32 IDYES and IDNO; the robot scripts spell the answers to the message boxes as "click 6" and
// "click 7".
constexpr int kYes = 6;
constexpr int kNo = 7;
// Win32 IDOK and IDCANCEL; these are also the control IDs looked up in dumped snapshots, so "click
// 1" is OK and "click 2" is Cancel.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int kMessageText = 0xFFFF;  // the message box's text
// Only the low four style bits give the button kind, so a control's style is masked with this
// before it is compared with kPushButton or kAutoRadioButton.
constexpr unsigned long kButtonKind = 0xF;  // BS_TYPEMASK
constexpr unsigned long kPushButton = 0x0;
constexpr unsigned long kAutoRadioButton = 0x9;

// Looks up the table text for a number and language and passes it through robot_text, so it can be
// compared directly with control text the robot reports.
std::string shown(int number, Language language) { return robot_text(ksconfig::text(number, language)); }

std::optional<std::string> stored_settings(const WindowsCase& windows) {
  // Reads AdapterSettings from the first instance key, "0000", under the node root; tests compare
  // the whole optional, so a missing value never equals an expected string.
  return windows.machine_string(std::string(sim::aspi::kNodeRoot) + "\\0000", "AdapterSettings");
}

// Only the value's presence under the user key counts; its content is not examined.
bool restart_requested(const WindowsCase& windows) { return windows.user().has_value(kRestartKey, "RestartRequest"); }

// The parameter is a language index into kLanguageCodes, run once per language.
class KsconfigLanguage : public Bench, public ::testing::WithParamInterface<int> {};

// Every control the table names shows the table's text; nothing of the
// template remains but OK.
TEST_P(KsconfigLanguage, ShowsTheTablesTexts) {
  const auto language = static_cast<Language>(GetParam());
  add_loaded_node(windows, "EPP SW");
  RunOptions options;
  options.lang = kLanguageCodes[GetParam()];
  // Dumps the dialog once and leaves with Cancel, so the run must not write anything; the last
  // check relies on this.
  const RobotRun run = run_robot(windows, "ksconfig", {"window", "dump", "click 2", "exit"}, options);
  // ASSERT stops the test before snapshots[0] is read when the dump is missing, and prints the
  // robot's output.
  ASSERT_EQ(run.snapshots.size(), 1u) << run.run.output;
  const Snapshot& dialog = run.snapshots[0];
  EXPECT_EQ(dialog.caption, shown(tn::kCaption, language));
  // Pairs of control ID and text-table number; every listed control must show exactly that table
  // text.
  const std::pair<int, int> texts[] = {
      {IDC_MODE_GROUP, tn::kModeGroup}, {IDC_MODE_AUTO, tn::kModeAuto},    {IDC_MODE_SPP, tn::kModeSpp},
      {IDC_MODE_BIDI, tn::kModeBidi},   {IDC_MODE_IBM, tn::kModeIbm},      {IDC_MODE_EPP, tn::kModeEpp},
      {IDC_MODE_EPPF, tn::kModeEppFast}, {IDC_NONSTANDARD, tn::kChooseNonstandard},
      {IDC_EPP_DETECTION_OFF, tn::kEppDetectionOff}, {IDC_FAST_OPTION, tn::kFastOption},
      {IDC_PORT_GROUP, tn::kPortGroup}, {IDC_PORT_AUTO, tn::kPortAuto},    {IDC_PORT_378, tn::kPort378},
      {IDC_PORT_278, tn::kPort278},     {IDC_PORT_3BC, tn::kPort3BC},      {IDC_RESTORE_STANDARDS, tn::kRestoreStandards},
      {IDC_SEARCH_SLAVE, tn::kSearchSlave}, {IDC_STATUS_MESSAGES, tn::kStatusMessages},
      {IDC_TEST_SPEED, tn::kTestSpeed}, {IDCANCEL, tn::kCancel}};
  for (const auto& [id, number] : texts) {
    EXPECT_EQ(dialog.controls.at(id).text, shown(number, language)) << "control " << id;
  }
  // OK keeps the template's text in every language.
  EXPECT_EQ(dialog.controls.at(IDOK).text, "OK");
  // The first status line is the translated driver label followed by the driver file name and
  // revision the bench driver reports.
  EXPECT_EQ(dialog.controls.at(IDC_STATUS_LINE_1).text,
            shown(tn::kDriver, language) + "KSPARIDE.MPD REV K-748");
  // rfind with position 0 is a starts-with test; only the translated label is fixed, and the rest
  // of the line depends on the connection found.
  EXPECT_EQ(dialog.controls.at(IDC_STATUS_LINE_3).text.rfind(shown(tn::kConnection, language), 0), 0u);
  // The stored settings: Standard EPP, fast option off.
  EXPECT_EQ(dialog.controls.at(IDC_MODE_EPP).check, 1);
  // These checks show how the stored "EPP SW" appears in the dialog, not the dialog's defaults.
  EXPECT_EQ(dialog.controls.at(IDC_FAST_OPTION).check, 0);
  EXPECT_EQ(dialog.controls.at(IDC_STATUS_MESSAGES).check, 1);
  EXPECT_EQ(dialog.controls.at(IDC_PORT_AUTO).check, 1);
  // A CD-ROM drive cannot record: no speed test.
  EXPECT_FALSE(dialog.controls.at(IDC_TEST_SPEED).visible);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(stored_settings(windows), "EPP SW");
}

// Range(0, 6) covers all six codes; each instance is named by its code, for example param 2
// becomes "nl".
INSTANTIATE_TEST_SUITE_P(Languages, KsconfigLanguage, ::testing::Range(0, 6),
                         [](const auto& info) { return std::string(kLanguageCodes[info.param]); });

class KsconfigTextRoom : public Bench, public ::testing::WithParamInterface<int> {};

// Each text fits its control in the dialog's font, as the robot measures it
// (GetTextExtentPoint32, or DrawText's height for text that wraps): the main
// dialog with the Test Speed button shown (10-point Arial), the About box
// (8-point MS Sans Serif) and the non-standard mode dialog (10-point Arial). The templates' sizes are fixed, so a translation must be short
// enough.
TEST_P(KsconfigTextRoom, EveryTextFitsItsControl) {
  // No stored settings, so every control shows its default state.
  add_loaded_node(windows, std::nullopt);
  RunOptions options;
  options.lang = kLanguageCodes[GetParam()];
  // A recording drive makes the Test Speed button visible, so its text is measured too.
  options.machine = {"--drive", "cdr"};
  // The measures are taken in order: the main dialog, then the window opened by syscommand 10 (the
  // About box), then the window opened by click 1037. Each window is closed or cancelled before
  // the program exits.
  const RobotRun run = run_robot(
      windows, "ksconfig",
      {"window", "measure 10 Arial", "syscommand 10", "window", "measure 8 MS Sans Serif", "close", "window",
       "click 1037", "window", "measure 10 Arial", "click 2", "window", "click 2", "exit"},
      options);
  // One measure per "measure" command; index d below relies on that order.
  ASSERT_EQ(run.measures.size(), 3u) << run.run.output;
  // Entry d lists the controls that measure d must contain: the main dialog, the About box, then
  // the non-standard mode dialog.
  const std::vector<int> dialogs[] = {
      {IDC_STATUS_LINE_1, IDC_STATUS_LINE_2, IDC_STATUS_LINE_3, IDC_MODE_GROUP, IDC_MODE_AUTO, IDC_MODE_SPP,
       IDC_MODE_BIDI, IDC_MODE_IBM, IDC_MODE_EPP, IDC_MODE_EPPF, IDC_NONSTANDARD, IDC_EPP_DETECTION_OFF,
       IDC_FAST_OPTION, IDC_PORT_GROUP, IDC_PORT_AUTO, IDC_PORT_378, IDC_PORT_278, IDC_PORT_3BC,
       IDC_RESTORE_STANDARDS, IDC_SEARCH_SLAVE, IDC_STATUS_MESSAGES, IDC_TEST_SPEED, IDOK, IDCANCEL},
      {IDC_ABOUT_VERSION, IDOK},
      {IDC_NS_HEADING, IDC_NS_ADVICE_1, IDC_NS_ADVICE_2, IDC_NS_FARPOINT, IDC_NS_COMPAQ, IDC_NS_CHIPSET, IDC_NS_SLOW,
       IDOK, IDCANCEL}};
  for (std::size_t d = 0; d < std::size(dialogs); ++d) {
    for (const int id : dialogs[d]) {
      // ASSERT ensures at() below cannot throw on a control the robot did not measure.
      ASSERT_TRUE(run.measures[d].contains(id)) << "dialog " << d << " control " << id << "\n" << run.run.output;
      const TextRoom& room = run.measures[d].at(id);
      // need is the room the text takes in the dialog's font and has is the room the control has;
      // equal still fits.
      EXPECT_LE(room.need, room.has) << "dialog " << d << " control " << id << " needs more room than it has";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, KsconfigTextRoom, ::testing::Range(0, 6),
                         [](const auto& info) { return std::string(kLanguageCodes[info.param]); });

TEST_F(Bench, ChoicesAreSavedInTableOrderAndTheRestartIsRequested) {
  add_loaded_node(windows, std::nullopt);
  // Three clicks and OK raise the save question, which is dumped and answered Yes; the restart
  // question that follows is dumped and answered Yes too.
  const RobotRun run = run_robot(windows, "ksconfig",
                                 {"window", "click 1013", "click 1030", "click 1032", "click 1", "window", "dump",
                                  "click 6", "window", "dump", "click 6", "exit"});
  ASSERT_EQ(run.snapshots.size(), 2u) << run.run.output;
  EXPECT_EQ(run.snapshots[0].controls.at(kMessageText).text, shown(tn::kSaveQuestion, Language::English));
  EXPECT_EQ(run.snapshots[0].caption, "Kestral Configuration");
  EXPECT_EQ(run.snapshots[1].controls.at(kMessageText).text, shown(tn::kRestartQuestion, Language::English));
  EXPECT_EQ(run.exit_code, 0);
  // The three choices come back in table order: mode, then SW, then the port, whatever order they
  // were clicked in.
  EXPECT_EQ(stored_settings(windows), "SPP SW P:278");
  EXPECT_TRUE(restart_requested(windows));
}

TEST_F(Bench, OkWithoutAChangeAsksNothingAndWritesNothing) {
  // The lower case and double space would not survive a rewrite, so the exact match below shows
  // nothing was written.
  add_loaded_node(windows, "epp  sw");
  // Changing a choice and changing it back is no change either.
  const RobotRun run = run_robot(windows, "ksconfig", {"window", "click 1032", "click 1035", "click 1", "exit"});
  EXPECT_EQ(run.exit_code, 0) << run.run.output;
  // The robot found every window and control it was told to use; no question box interrupted the
  // script.
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(stored_settings(windows), "epp  sw");
  EXPECT_FALSE(restart_requested(windows));
}

TEST_F(Bench, NoKeepsTheDialogOpenThenYesSavesWithoutRestart) {
  add_loaded_node(windows, "SLOW EPP");
  // The first OK is answered No, which must return to the main dialog with the changed choice. The
  // second OK is answered Yes to save and No to the restart question.
  const RobotRun run = run_robot(windows, "ksconfig",
                                 {"window", "click 1033", "click 1", "window", "click 7", "window", "dump", "click 1",
                                  "window", "click 6", "window", "click 7", "exit"});
  ASSERT_FALSE(run.snapshots.empty()) << run.run.output;
  // After No: the main dialog, with the changed choice.
  EXPECT_EQ(run.snapshots[0].controls.at(IDC_MODE_BIDI).check, 1);
  EXPECT_EQ(run.exit_code, 0);
  // The stored "SLOW EPP" is replaced by the new mode alone.
  EXPECT_EQ(stored_settings(windows), "BIDI");
  // Answering No to the restart question leaves no request behind.
  EXPECT_FALSE(restart_requested(windows));
}

TEST_F(Bench, NonStandardModeRoundTrip) {
  add_loaded_node(windows, "EPP3");
  // Five dumps: the main dialog, the non-standard dialog, the main dialog after OK there, after
  // click 1032, and after a cancelled non-standard dialog. The main dialog is finally cancelled.
  const RobotRun run = run_robot(windows, "ksconfig",
                                 {"window", "dump", "click 1037", "window", "dump", "click 1010", "click 1012",
                                  "click 1", "window", "dump", "click 1032", "dump", "click 1037", "window",
                                  "click 1009", "click 2", "window", "dump", "click 2", "exit"});
  ASSERT_EQ(run.snapshots.size(), 5u) << run.run.output;
  const Control& stored_mode = run.snapshots[0].controls.at(IDC_NONSTANDARD);
  // When a non-standard mode is stored, 1037 is a checked radio button whose text names that mode
  // instead of a push button.
  EXPECT_EQ(stored_mode.text, "NS EPP Chipset");
  EXPECT_EQ(stored_mode.check, 1);
  EXPECT_EQ(stored_mode.style & kButtonKind, kAutoRadioButton);
  // The non-standard mode dialog opens with nothing checked.
  for (const int id : {IDC_NS_FARPOINT, IDC_NS_COMPAQ, IDC_NS_CHIPSET, IDC_NS_SLOW}) {
    EXPECT_EQ(run.snapshots[1].controls.at(id).check, 0);
  }
  EXPECT_EQ(run.snapshots[1].controls.at(IDC_NS_HEADING).text, "Non standard parallel port configuration:");
  // Choosing in the non-standard dialog and pressing OK puts that mode's name on 1037 and checks
  // it.
  EXPECT_EQ(run.snapshots[2].controls.at(IDC_NONSTANDARD).text, "Slow EPP");
  EXPECT_EQ(run.snapshots[2].controls.at(IDC_NONSTANDARD).check, 1);
  // Unidirectional turns 1037 back into the push button.
  EXPECT_EQ(run.snapshots[3].controls.at(IDC_NONSTANDARD).text, "Choose non-standard mode");
  EXPECT_EQ(run.snapshots[3].controls.at(IDC_NONSTANDARD).style & kButtonKind, kPushButton);
  EXPECT_EQ(run.snapshots[3].controls.at(IDC_MODE_SPP).check, 1);
  // Cancel after a click changes nothing.
  EXPECT_EQ(run.snapshots[4].controls.at(IDC_MODE_SPP).check, 1);
  // The main dialog was cancelled, so none of these changes reaches the registry.
  EXPECT_EQ(stored_settings(windows), "EPP3");
}

TEST_F(Bench, RestoreStandardsClearsEveryOption) {
  // Every option is set, so the restore must clear each of them.
  add_loaded_node(windows, "EPPF FA SW EPP- P:3BC SFS");
  // Restore, dump, then OK; the save question is answered Yes and the restart question No.
  const RobotRun run = run_robot(windows, "ksconfig", {"window", "click 1016", "dump", "click 1", "window", "click 6",
                                                       "window", "click 7", "exit"});
  ASSERT_EQ(run.snapshots.size(), 1u) << run.run.output;
  const Snapshot& dialog = run.snapshots[0];
  EXPECT_EQ(dialog.controls.at(IDC_MODE_AUTO).check, 1);
  EXPECT_EQ(dialog.controls.at(IDC_PORT_AUTO).check, 1);
  // The fast option and status messages come back checked by default, while EPP detection off and
  // search slave come back unchecked.
  EXPECT_EQ(dialog.controls.at(IDC_FAST_OPTION).check, 1);
  EXPECT_EQ(dialog.controls.at(IDC_STATUS_MESSAGES).check, 1);
  EXPECT_EQ(dialog.controls.at(IDC_EPP_DETECTION_OFF).check, 0);
  EXPECT_EQ(dialog.controls.at(IDC_SEARCH_SLAVE).check, 0);
  // With every choice at its default the saved text is present but empty.
  EXPECT_EQ(stored_settings(windows), "");
}

TEST_F(Bench, WithoutADeviceNodeItSaysSoAndEnds) {
  sim::aspi::RegistryFile registry = windows.machine();
  // Removing the Driver value leaves no node that loads the driver.
  registry.delete_value("Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8\\0000", "Driver");
  windows.save_machine(registry);
  RunOptions options;
  options.lang = "de";
  const RobotRun run = run_robot(windows, "ksconfig", {"window", "dump", "click 1", "exit"}, options);
  ASSERT_EQ(run.snapshots.size(), 1u) << run.run.output;
  // The message box appears in German and uses the configuration dialog's own caption.
  EXPECT_EQ(run.snapshots[0].controls.at(kMessageText).text, shown(tn::kDriverNotFound, Language::German));
  EXPECT_EQ(run.snapshots[0].caption, shown(tn::kCaption, Language::German));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(Bench, WithoutAnAnsweringDriverTheLinesSaySoAndSettingsStillChange) {
  add_loaded_node(windows, "FA");
  RunOptions options;
  // No host adapter port, so the driver finds no drive.
  options.machine = {"--adapter-port", "none"};
  // With FA the driver stays away when it finds no drive: no host adapter.
  const RobotRun run = run_robot(windows, "ksconfig", {"window", "dump", "click 2", "exit"}, options);
  ASSERT_EQ(run.snapshots.size(), 1u) << run.run.output;
  // With FA stored, the first status line uses the quiet not-installed text.
  EXPECT_EQ(run.snapshots[0].controls.at(IDC_STATUS_LINE_1).text, shown(tn::kNotInstalledQuiet, Language::English));
  // FA, which the ksstatus Don't-show box writes, leaves Status messages unchecked.
  EXPECT_EQ(run.snapshots[0].controls.at(IDC_STATUS_MESSAGES).check, 0);
}

TEST_F(Bench, TheSpeedTestShowsTheRecordingSpeed) {
  add_loaded_node(windows, std::nullopt);
  RunOptions options;
  options.machine = {"--drive", "cdr"};
  // Click 1039 opens the speed result window, which is dumped and closed with OK; the main dialog
  // is then cancelled.
  const RobotRun run = run_robot(windows, "ksconfig", {"window", "dump", "click 1039", "window", "dump", "click 1",
                                                       "window", "click 2", "exit"}, options);
  ASSERT_EQ(run.snapshots.size(), 2u) << run.run.output;
  EXPECT_TRUE(run.snapshots[0].controls.at(IDC_TEST_SPEED).visible);
  const std::string first = run.snapshots[1].controls.at(IDC_SPEED_LINE_1).text;
  const std::string second = run.snapshots[1].controls.at(IDC_SPEED_LINE_2).text;
  // The first line ends with a space because it runs on into the second line.
  EXPECT_TRUE(first == "It is possible to record CDs " || first == "Errors may occur when writing at ") << first;
  // The second line gives either a number of speeds or single speed.
  EXPECT_THAT(second, ::testing::AnyOf(::testing::MatchesRegex("at [0-9]+ speeds with your configuration\\."),
                                       ::testing::Eq("single-speed with your configuration.")));
}

}  // namespace
}  // namespace ks::bench
