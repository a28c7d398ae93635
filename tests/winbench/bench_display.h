// A screen for the bench cases that need real windows (a message box to
// answer, other programs' windows to close): an Xvfb server of the case's
// own, named in DISPLAY for the Wine processes the case starts and ended with
// the case. Cases without one run with no DISPLAY at all, so that no window
// of theirs can appear on a developer's desktop and wait there.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace ks::bench {

class VirtualDisplay {
 public:
  // Throws std::runtime_error when Xvfb cannot be started.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t server_ = -1;
  std::string name_;
  std::optional<std::string> previous_;
};

// Leaves the case's Wine processes no display to open windows on: DISPLAY is
// set empty, which also keeps kssim win from starting one of its own.
void run_without_display();

}  // namespace ks::bench
