// The kssim commands; each adds itself to the application.
#pragma once

#include <CLI/CLI.hpp>

namespace kssim {

void add_port_command(CLI::App& app);
void add_boot_commands(CLI::App& app);

// Parses hexadecimal text ("5A", "0x5A", "5Ah") up to max; throws UsageError naming what.
unsigned parse_hex_argument(const std::string& text, unsigned max, const std::string& what);

}  // namespace kssim
