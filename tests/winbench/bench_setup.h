// What the setup programs' bench cases share: kssetup's wait, the uninstaller
// run with other programs' windows open and its message box answered, and
// the registry and file states compared before and after.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/aspi/wine_registry.h"
#include "tests/winbench/bench.h"

namespace ks::bench {

inline constexpr char kPackageHardwareId[] = "LPTENUM\\KESTRALPARALLEL_IDED6F8";

// kssetup as shipped waits ten seconds before it moves the status program;
// the cases that do not time it have the bench shorten the wait.
void shorten_setup_wait();
void keep_setup_wait();

// window_host's account of a run (tests/winbench/window_host).
struct HostedRun {
  RunResult run;
  std::vector<std::string> closed;  // titles of our windows that got WM_CLOSE
  std::optional<std::string> box;   // "caption=... text=..." of the box answered with OK
  std::optional<int> exit_code;     // the program's
};

// Runs the Windows program (a Windows path) while top-level windows with the
// given titles are open, answering a message box captioned answer with OK.
// Needs a VirtualDisplay.
HostedRun run_hosted(WindowsCase& windows, std::string_view program, const std::vector<std::string>& titles,
                     std::string_view answer);

// The device nodes under Enum\Root\SCSIAdapter, one line each:
// "NNNN HARDWAREID DRIVER" ("-" for a value that is missing).
std::vector<std::string> device_nodes(const sim::aspi::RegistryFile& machine);

// Every key below root with its values, one line per key and per value
// ("KEY|NAME=DATA", binary data in hex), sorted, to compare whole trees.
std::vector<std::string> registry_tree(const sim::aspi::RegistryFile& registry, std::string_view root);

// Makes an empty file (and its folders) at a host path.
void touch(const fs::path& file);

}  // namespace ks::bench
