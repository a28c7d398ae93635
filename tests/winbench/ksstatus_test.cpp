// ksstatus on the bench, driven through the robot: which driver states it
// reports, in every language, and the check box that stores FA at once.
#include <gtest/gtest.h>

#include "tests/winbench/bench.h"
#include "tests/winbench/bench_robot.h"
#include "tools/ksstatus/resource.h"
#include "tools/ksstatus/texts.h"

namespace ks::bench {
namespace {

using tools::Language;
namespace tn = ksstatus::text_number;

// Each index is both the --lang code and static_cast<Language>(i), so this order must match the
// Language enum.
constexpr const char* kLanguageCodes[] = {"en", "de", "nl", "fr", "it", "es"};
constexpr int IDOK = 1;

std::string shown(int number, Language language) { return robot_text(ksstatus::text(number, language)); }

std::optional<std::string> stored_settings(const WindowsCase& windows) {
  // Same registry value ksconfig stores, read from the first instance key under the node root.
  return windows.machine_string(std::string(sim::aspi::kNodeRoot) + "\\0000", "AdapterSettings");
}

// One driver state: the test-name suffix, options for the simulated machine, and the expected text
// number.
struct DriverCase {
  const char* name;
  std::vector<std::string> machine;
  int text;  // the status text shown, 0 for no window
};

class KsstatusDriverState : public Bench, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(KsstatusDriverState, ShowsTheStatusOrNothing) {
  add_loaded_node(windows, "EPP");
  RunOptions options;
  options.machine = GetParam().machine;
  // When no window is expected, the script only exits; waiting for a window would make the run
  // fail.
  const RobotRun run = run_robot(windows, "ksstatus",
                                 GetParam().text == 0 ? std::vector<std::string>{"exit"}
                                                      : std::vector<std::string>{"window", "dump", "click 1", "exit"},
                                 options);
  EXPECT_EQ(run.exit_code, 0) << run.run.output;
  if (GetParam().text == 0) {
    // The robot reports each window it sees, so no "window " in the output means ksstatus showed
    // nothing.
    EXPECT_EQ(run.run.output.find("window "), std::string::npos) << run.run.output;
    return;
  }
  ASSERT_EQ(run.snapshots.size(), 1u) << run.run.output;
  EXPECT_EQ(run.snapshots[0].controls.at(IDC_ERROR_TEXT).text, shown(GetParam().text, Language::English));
}

INSTANTIATE_TEST_SUITE_P(
    States, KsstatusDriverState,
    ::testing::Values(DriverCase{"Working", {}, 0}, DriverCase{"NoAdapter", {"--adapter-port", "none"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bench, KsstatusWithoutADriverShowsNothing) {
  // No loaded node is added, so no driver is present; ksstatus must still exit 0 without a window.
  const RobotRun run = run_robot(windows, "ksstatus", {"exit"});
  EXPECT_EQ(run.exit_code, 0) << run.run.output;
  EXPECT_EQ(run.run.output.find("window "), std::string::npos);
}

class KsstatusLanguage : public Bench, public ::testing::WithParamInterface<int> {};

TEST_P(KsstatusLanguage, ShowsTheTablesTexts) {
  const auto language = static_cast<Language>(GetParam());
  add_loaded_node(windows, std::nullopt);
  RunOptions options;
  options.lang = kLanguageCodes[GetParam()];
  // With no drive, the error text is number 3, checked below in each language.
  options.machine = {"--drive", "none"};
  const RobotRun run = run_robot(windows, "ksstatus", {"window", "dump", "click 1", "exit"}, options);
  ASSERT_EQ(run.snapshots.size(), 1u) << run.run.output;
  const Snapshot& dialog = run.snapshots[0];
  // The caption comes from the titles table, not from the numbered texts.
  EXPECT_EQ(dialog.caption, robot_text(ksstatus::titles(language).caption));
  EXPECT_EQ(dialog.controls.at(IDC_HEADING).text, shown(tn::kHeading, language));
  EXPECT_EQ(dialog.controls.at(IDC_ERROR_TEXT).text, shown(3, language));
  EXPECT_EQ(dialog.controls.at(IDC_DONT_SHOW).text, shown(tn::kDontShow, language));
  EXPECT_EQ(dialog.controls.at(IDC_ADVICE).text, shown(tn::kAdvice, language));
  EXPECT_EQ(dialog.controls.at(IDOK).text, "OK");
}

INSTANTIATE_TEST_SUITE_P(Languages, KsstatusLanguage, ::testing::Range(0, 6),
                         [](const auto& info) { return std::string(kLanguageCodes[info.param]); });

// One script: the test-name suffix, the settings stored first, the number of clicks on 1001, and
// the exact text expected afterwards.
struct ClickCase {
  const char* name;
  const char* stored;
  int clicks;
  const char* written;
};

class KsstatusDontShow : public Bench, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(KsstatusDontShow, EveryClickWritesAtOnce) {
  add_loaded_node(windows, GetParam().stored);
  RunOptions options;
  options.machine = {"--drive", "none"};
  std::vector<std::string> commands{"window"};
  // Each click toggles the box, so the box's state depends only on whether the count is odd or
  // even.
  for (int i = 0; i < GetParam().clicks; ++i) commands.push_back("click 1001");
  commands.insert(commands.end(), {"dump", "click 1", "exit"});
  const RobotRun run = run_robot(windows, "ksstatus", commands, options);
  ASSERT_EQ(run.snapshots.size(), 1u) << run.run.output;
  // For example, 2 clicks give 2 % 2 = 0, an unchecked box.
  EXPECT_EQ(run.snapshots[0].controls.at(IDC_DONT_SHOW).check, GetParam().clicks % 2);
  // Only OK follows the clicks, so the stored text must come from the clicks themselves: one click
  // appends " FA" to "EPP SW", and a second click removes "FA".
  EXPECT_EQ(stored_settings(windows), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Clicks, KsstatusDontShow,
                         ::testing::Values(ClickCase{"On", "EPP SW", 1, "EPP SW FA"},
                                           // FA ended the text: the space before it stays.
                                           ClickCase{"OnAndOff", "EPP SW", 2, "EPP SW "}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ks::bench
