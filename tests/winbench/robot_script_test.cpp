// kssim win --robot and --screenshot: the robot drives the program's windows
// on Wine's own desktop, and each photo step saves a picture of the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "tests/winbench/bench.h"
#include "tests/winbench/bench_robot.h"

namespace ks::bench {
namespace {

using ::testing::HasSubstr;

// Width and height stay 0 when the file is missing, shorter than 24 bytes or lacks the PNG
// signature; bytes holds the whole file so two pictures can be compared.
struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bytes;
};

// The picture's size from its header (the IHDR chunk follows the 8-byte signature).
Png read_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  Png png;
  png.bytes.assign(std::istreambuf_iterator<char>(in), {});
  // 24 bytes reach the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type, then
  // width at 16 and height at 20.
  if (png.bytes.size() < 24 || png.bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return png;
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    // Big-endian: each byte shifts in below the earlier ones, and the unsigned char cast keeps
    // bytes from 80h up from spreading sign bits.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png.bytes[at + i]);
    return value;
  };
  png.width = word(16);
  png.height = word(20);
  return png;
}

TEST_F(Bench, TheRobotPhotographsEachDialogItOpens) {
  add_loaded_node(windows, std::nullopt);
  const fs::path main = windows.prefix().parent_path() / "main.png";
  const fs::path about = windows.prefix().parent_path() / "about.png";
  RunOptions options;
  // Steps are separated by "; ": the main window is photographed, system command 10 is sent, the
  // window that then is active is photographed and closed, and control 2 is clicked on the next
  // window before the exit.
  options.more = {"--robot", "window; photo " + main.string() + "; syscommand 10; window; photo " + about.string() +
                                 "; close; window; click 2; exit"};
  const RunResult run = windows.run({"ksconfig"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("caption=About Kestral Configuration"));
  const Png first = read_png(main);
  const Png second = read_png(about);
  // Wine's desktop fills the private display: 800 x 600.
  EXPECT_EQ(first.width, 800u);
  EXPECT_EQ(first.height, 600u);
  EXPECT_EQ(second.width, 800u);
  // Same size, so only the contents can tell the two pictures apart.
  EXPECT_NE(first.bytes, second.bytes) << "the About box is in the second picture only";
}

TEST_F(Bench, AScriptTheRobotCannotFollowFailsTheRun) {
  add_loaded_node(windows, std::nullopt);
  const fs::path never = windows.prefix().parent_path() / "never.png";
  RunOptions options;
  // The click fails, so the photo step after it must never run.
  options.more = {"--robot", "window; click 4242; photo " + never.string()};
  const RunResult run = windows.run({"ksconfig"}, options);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("error: no control 4242"));
  EXPECT_THAT(run.output, HasSubstr("kssim: the robot could not follow its script"));
  EXPECT_FALSE(fs::exists(never));
}

TEST_F(Bench, TheScreenshotPhotographsTheFirstWindowAndClosesIt) {
  add_loaded_node(windows, std::nullopt);
  const fs::path picture = windows.prefix().parent_path() / "status.png";
  RunOptions options;
  options.machine = {"--drive", "none"};
  options.more = {"--screenshot", picture.string()};
  const RunResult run = windows.run({"ksstatus"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The height alone shows a whole-screen picture was saved.
  EXPECT_EQ(read_png(picture).height, 600u);
}

}  // namespace
}  // namespace ks::bench
