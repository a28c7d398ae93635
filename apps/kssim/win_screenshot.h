// kssim win's display: a private X server when there is none (or when a
// picture is wanted), and --screenshot FILE.png, the picture of a program's
// first window with its frame and caption.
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

// Runs `program` (its Windows path) with `arguments` through `run_wine`
// (which runs one Wine command line in the session and returns its status)
// so that the program's first window is photographed into `png` once it is
// shown and drawn, then closed. Wine runs its own desktop on `display`, so
// that windows have their frames and captions.
int run_for_screenshot(const std::filesystem::path& png, const std::filesystem::path& prefix,
                       const VirtualDisplay& display, const std::filesystem::path& robot, const std::string& program,
                       const std::vector<std::string>& arguments,
                       const std::function<int(const std::string&, const std::vector<std::string>&)>& run_wine);

}  // namespace kssim
