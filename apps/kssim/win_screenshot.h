// kssim win's display: a private X server when there is none (or when a
// picture is wanted); --robot, which drives a program's windows with the
// bench's robot and photographs them with their frames and captions, and
// --screenshot FILE.png, its shortest script.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kssim {

// A virtual X server (Xvfb) of this process, ended with it. DISPLAY points
// to it while it runs.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  std::string name_;
  std::string previous_;
  bool had_previous_ = false;
};

// The X server for kssim win's programs: a private one for a picture (the
// same size as Wine's desktop in it), when asked for (--xvfb) or when there is
// no DISPLAY; none (the user's display) otherwise. Made before the Wine
// environment is.
std::unique_ptr<VirtualDisplay> display_for_win(bool screenshot, bool private_display);

// What the bench's robot does with a program's windows (--robot, --screenshot):
// the robot's own commands in order, with "photo FILE.png" steps for pictures
// of the screen.
struct RobotScript {
  std::vector<std::string> steps;               // robot commands; a photo is "photo" alone
  std::vector<std::filesystem::path> pictures;  // one PNG per photo step, in order
};

// "window; photo main.png; syscommand 10; ...": commands separated by ';'.
// Refuses (UsageError) an empty script, a command the robot does not take
// from a user and a photo that is not a .png file.
RobotScript parse_robot_script(const std::string& text);

// --screenshot FILE.png: the program's first window, then close it.
RobotScript screenshot_script(const std::filesystem::path& png);

// Runs `program` (its Windows path) with `arguments` under the robot, which
// follows `script`; each photo step saves a picture of the screen once the
// robot's current window is shown and drawn. Wine runs its own desktop on
// `display`, so that windows have their frames and captions. `run_wine` runs
// one Wine command line in the session and returns its status; `end_session`
// ends the session's Wine processes (called once the robot is done, so that
// Wine's desktop does not linger). Returns the program's exit code when the
// script waited for it ("exit"), else 0.
int run_with_robot(const RobotScript& script, const std::filesystem::path& prefix, const VirtualDisplay& display,
                   const std::filesystem::path& robot, const std::string& program,
                   const std::vector<std::string>& arguments,
                   const std::function<int(const std::string&, const std::vector<std::string>&)>& run_wine,
                   const std::function<void()>& end_session);

}  // namespace kssim
