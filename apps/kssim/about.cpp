// kssim --version and kssim --help-machine.
#include <cstdio>

#include "commands.h"
#include "sim/machine/machine_file.h"

namespace kssim {

namespace {
constexpr const char* kVersion = "1.1";
}  // namespace

std::string version_text() {
  return std::string("kssim ") + kVersion + " - the ksparide driver on a simulated PC (driver package 1.1)";
}

// The callback prints the machine file help to stdout and throws CLI::Success, which CLI11 treats
// as a successful early exit, so no subcommand runs after it.
void add_help_machine(CLI::App& app) {
  app.add_flag_callback(
      "--help-machine",
      [] {
        std::fputs(sim::machine_file_help().c_str(), stdout);
        throw CLI::Success();
      },
      "describe the keys of a machine file (--machine FILE) and exit");
}

}  // namespace kssim
