// The kssim commands; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "sim/machine/boot.h"
#include "sim/machine/part_file.h"

namespace kssim {

void add_port_command(CLI::App& app);
void add_boot_commands(CLI::App& app);
void add_disc_commands(CLI::App& app);
void add_scsi_command(CLI::App& app);
void add_disk_commands(CLI::App& app);
// toc, play and burn: the audio and recording commands.
void add_cd_audio_commands(CLI::App& app);
void add_package_command(CLI::App& app);
// win: a program of the package under Wine, reaching the simulated PC through ASPI.
void add_win_command(CLI::App& app);
// Adds "demo" and sets run_without_command to the demo on the default machine.
void add_demo_command(CLI::App& app, std::function<void()>& run_without_command);

// What discovery found, as "kssim boot" prints it.
void print_boot_report(const sim::BootReport& report, const sim::MachineConfig& config);

// "kssim 1.1 (ksparide ...)": what --version prints.
std::string version_text();
// --help-machine: the machine description file's keys.
void add_help_machine(CLI::App& app);

// Parses hexadecimal text ("5A", "0x5A", "5Ah") up to max; throws UsageError naming what.
unsigned parse_hex_argument(const std::string& text, unsigned max, const std::string& what);

// Checks OUT and makes its part file before the disc is touched: a bad
// output is bad input, found at once and not after a long read.
std::unique_ptr<sim::PartFile> part_file_for_output(const std::string& out);
// Throws Interrupted when Ctrl-C was pressed, saying OUT was left as it was.
void throw_if_interrupted(const std::string& out);

}  // namespace kssim
