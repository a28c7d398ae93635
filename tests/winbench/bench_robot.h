// The robot's view of a dialog program on the bench: the windows it saw, in
// order, each with its controls as the robot printed them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/winbench/bench.h"

namespace ks::bench {

struct Control {
  std::string kind;
  unsigned long style = 0;
  bool visible = false;
  int check = 0;
  std::string text;  // as the robot escapes it: bytes outside 20h..7Eh and "\" as \xNN
};

struct Snapshot {
  std::string caption;
  std::map<int, Control> controls;
};

// What a control's text needs and has, in pixels ("measure").
struct TextRoom {
  int need = 0;
  int has = 0;
};

struct RobotRun {
  RunResult run;
  std::vector<Snapshot> snapshots;                 // one per "dump"
  std::vector<std::map<int, TextRoom>> measures;   // one per "measure", by control id
  std::optional<int> exit_code;     // the program's, when "exit" was asked
  bool failed = false;              // the robot printed "error:"
};

// The robot's escaping of a code page 1252 text.
std::string robot_text(const std::string& text);

// Runs `program` (ksconfig, ksstatus) on the case's Windows under the robot
// with `commands` ("window", "dump", "click 1032", "exit", ...).
RobotRun run_robot(WindowsCase& windows, const std::string& program, const std::vector<std::string>& commands,
                   const RunOptions& options = {});

// The device node the system loads the driver for, as kssetup leaves it:
// the Root node with `settings`, the enumerated adapter unbound.
void add_loaded_node(WindowsCase& windows, std::optional<std::string> settings);

}  // namespace ks::bench
