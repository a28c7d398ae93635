// The Windows bench: each test case gets its own copy of a Windows (a Wine
// prefix on which the package was installed as KESTRAL.INF would install it),
// runs the package's programs there through `kssim win` with a time-out, and
// reads and changes the registry, the [windows] profile and the files before
// and after. The prefix is made once per test run (the template) and copied
// per case: Wine's own large files hard-linked, everything a program may
// change copied.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/aspi/wine_registry.h"
#include "sim/aspi/windows_install.h"

namespace ks::bench {

namespace fs = std::filesystem;

struct RunOptions {
  std::vector<std::string> machine;  // kssim machine options, e.g. {"--chip", "spp"}
  std::string lang;                  // en de nl fr it es; empty: the host's
  double timeout = 60;               // seconds before kssim ends the program
  bool logon = false;                // run the log-on programs first
  bool window = false;               // the program opens windows: a private Xvfb display
  std::vector<std::string> more;     // further kssim win options, e.g. {"--robot", "window; ..."}
};

struct RunResult {
  int exit_code = -1;   // kssim's: the program's exit code, 4 when it was ended after the time-out
  std::string output;   // standard output and error of kssim and the program
  bool killed = false;  // kssim itself did not end in time and was killed
  double seconds = 0;   // host time of the run
};

// The template prefix, made when missing (once, even with tests in parallel).
fs::path template_prefix();

class WindowsCase {
 public:
  WindowsCase();
  ~WindowsCase();
  WindowsCase(const WindowsCase&) = delete;
  WindowsCase& operator=(const WindowsCase&) = delete;

  const fs::path& prefix() const { return prefix_; }

  // `kssim win PROGRAM ARGS...` on this Windows (PROGRAM: ksconfig, ...,
  // or a host path of a 64-bit Windows program).
  RunResult run(const std::vector<std::string>& program_and_arguments, const RunOptions& options = {});
  // `kssim win --logon` alone.
  RunResult logon(const RunOptions& options = {});

  // The registry files (no Wine process runs between calls of run()).
  sim::aspi::RegistryFile machine() const;
  sim::aspi::RegistryFile user() const;
  void save_machine(const sim::aspi::RegistryFile& registry) const;
  void save_user(const sim::aspi::RegistryFile& registry) const;
  std::optional<std::string> machine_string(std::string_view key, std::string_view name) const;
  void set_machine_string(std::string_view key, std::string_view name, std::string_view value) const;

  // The [windows] section of WIN.INI (Wine keeps it in the user's registry).
  std::optional<std::string> profile_string(std::string_view name) const;
  void set_profile_string(std::string_view name, std::string_view value) const;

  // A Windows path ("C:\windows\system32\ksstatus.exe") on the host.
  fs::path host(std::string_view windows_path) const;
  // The file names in a Windows folder, sorted; empty when it does not exist.
  std::vector<std::string> files_in(std::string_view windows_folder) const;
  fs::path startup_folder() const;
  fs::path system_folder() const { return host("C:\\windows\\system32"); }

  // A file of the case outside the Windows (a machine file, say); its host path.
  fs::path scratch_file(std::string_view name, std::string_view content) const;

  // The device node as kssetup leaves it (Enum\Root\SCSIAdapter\<instance>,
  // bound to the package's class entry), with the given AdapterSettings.
  void add_device_node(std::optional<std::string> settings, std::string_view instance = "0000") const;

 private:
  fs::path root_;    // the case's folder
  fs::path prefix_;  // root_/prefix
};

// A gtest fixture with one Windows per case.
class Bench : public ::testing::Test {
 protected:
  WindowsCase windows;
};

}  // namespace ks::bench
