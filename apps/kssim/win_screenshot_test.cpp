/*
 * Tests the script parser: how steps and picture paths are split, trimmed and ordered, the fixed
 * screenshot script, and the inputs that are refused.
 */
#include "win_screenshot.h"

#include <gtest/gtest.h>

#include "exit_status.h"

namespace kssim {
namespace {

namespace fs = std::filesystem;

TEST(RobotScript, PhotosBecomeStepsWithTheirPicturesInOrder) {
  const RobotScript script =
      parse_robot_script(" window; photo main.png;\n syscommand 10 ;window;photo /tmp/about box.png; close;; exit ");
  EXPECT_EQ(script.steps,
            (std::vector<std::string>{"window", "photo", "syscommand 10", "window", "photo", "close", "exit"}));
  EXPECT_EQ(script.pictures, (std::vector<fs::path>{fs::absolute("main.png"), "/tmp/about box.png"}));
}

TEST(RobotScript, TheScreenshotPhotographsTheFirstWindowAndClosesIt) {
  const RobotScript script = screenshot_script("/tmp/x.png");
  EXPECT_EQ(script.steps, (std::vector<std::string>{"window", "photo", "close", "exit"}));
  EXPECT_EQ(script.pictures, std::vector<fs::path>{"/tmp/x.png"});
}

TEST(RobotScript, RefusesWhatTheRobotWouldNotDoForAUser) {
  // run, signal and await are kssim's own; a photo must be a PNG.
  for (const char* text : {"", " ; ", "window; wave", "run C:\\x.exe", "signal C:\\x", "await C:\\x", "photo",
                           "photo x.jpg", "window; photo"}) {
    EXPECT_THROW(parse_robot_script(text), UsageError) << text;
  }
}

}  // namespace
}  // namespace kssim
