/*
 * Runs a package dialog program under robot.exe on the case's Windows and turns the robot's
 * console lines into structures. Each run of consecutive "control" lines becomes one Snapshot,
 * captioned by the last "window" line before it. Each run of consecutive "room" lines becomes one
 * map of TextRoom by control id. "exit" and "error:" lines set the exit code and the failure flag.
 * add_loaded_node edits the machine registry file directly, so it belongs between runs.
 */
#include "tests/winbench/bench_robot.h"

#include "tests/winbench/escaped_text.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/aspi/windows_install.h"

namespace ks::bench {
namespace {

const std::string kRobot = std::string(KS_WIN64_DIR) + "/robot.exe";
constexpr const char* kEnumeratedAdapter = "Enum\\LPTENUM\\KESTRALPARALLEL_IDED6F8\\0000";

// "name=value" out of a robot line, the value up to the next space (or the
// rest of the line for the last field, text=).
std::string field(const std::string& line, const std::string& name, bool rest = false) {
  // The leading space keeps a name from matching the end of another word. begin skips that space,
  // the name and "=": for " style=50010000", begin is at + 7, the first hex digit.
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  const std::size_t begin = at + name.size() + 2;
  if (rest) return line.substr(begin);
  // For the last field no space follows, so find gives npos; npos - begin is still huge, and
  // substr clamps it to the rest of the line.
  return line.substr(begin, line.find(' ', begin) - begin);
}

}  // namespace

std::string robot_text(const std::string& text) { return escaped_text(text); }

RobotRun run_robot(WindowsCase& windows, const std::string& program, const std::vector<std::string>& commands,
                   const RunOptions& options) {
  std::vector<std::string> argv{kRobot, "run C:\\windows\\system32\\" + program + ".exe"};
  argv.insert(argv.end(), commands.begin(), commands.end());
  RobotRun result;
  result.run = windows.run(argv, options);
  std::istringstream lines(result.run.output);
  std::string line;
  std::string caption;
  bool in_dump = false;
  bool in_measure = false;
  while (std::getline(lines, line)) {
    // A measure block ends at the first line that is not a "room" line, so the next room line
    // opens a new map.
    if (line.rfind("room ", 0) != 0) in_measure = false;
    if (line.rfind("window ", 0) == 0) {
      caption = field(line, "caption", true);
      in_dump = false;
    } else if (line.rfind("control ", 0) == 0) {
      // A dump ends at any non-control line, so the next control line starts a new Snapshot. That
      // Snapshot takes the latest caption, which is empty if no window line came before.
      if (!in_dump) {
        result.snapshots.push_back({caption, {}});
        in_dump = true;
      }
      std::istringstream words(line);
      std::string word;
      int id = 0;
      Control control;
      words >> word >> id >> control.kind;
      // The style is hex; a missing field gives "" and so 0, as do check and the room numbers
      // below.
      control.style = std::strtoul(field(line, "style").c_str(), nullptr, 16);
      control.visible = field(line, "visible") == "1";
      control.check = std::atoi(field(line, "check").c_str());
      control.text = field(line, "text", true);
      result.snapshots.back().controls[id] = control;
    } else if (line.rfind("room ", 0) == 0) {
      if (!in_measure) result.measures.emplace_back();
      in_measure = true;
      std::istringstream words(line);
      std::string word;
      int id = 0;
      words >> word >> id;
      TextRoom room;
      room.need = std::atoi(field(line, "need").c_str());
      room.has = std::atoi(field(line, "has").c_str());
      result.measures.back()[id] = room;
      in_dump = false;
    } else {
      in_dump = false;
      if (line.rfind("exit ", 0) == 0) result.exit_code = std::atoi(line.c_str() + 5);
      if (line.rfind("error:", 0) == 0) result.failed = true;
    }
  }
  return result;
}

void add_loaded_node(WindowsCase& windows, std::optional<std::string> settings) {
  windows.add_device_node(std::move(settings));
  // The registry is read again after add_device_node has saved its node. Deleting from an earlier
  // copy and saving it would drop that node.
  sim::aspi::RegistryFile registry = windows.machine();
  registry.delete_value(kEnumeratedAdapter, "Driver");
  windows.save_machine(registry);
}

}  // namespace ks::bench
