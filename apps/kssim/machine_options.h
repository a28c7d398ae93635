// The machine options every command that boots the PC takes after its name:
// --machine FILE, or --chip, --adapter-port, --drive, --media, --slave,
// --slow-adapter, --printer; and --settings for the AdapterSettings text.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "exit_status.h"
#include "sim/machine/machine.h"

namespace kssim {

struct MachineOptions {
  std::string machine_file;
  std::string chip;
  std::string adapter_port;
  std::string drive;
  std::string media;
  bool slave = false;
  bool slow_adapter = false;
  bool printer = false;
  std::optional<std::string> settings;

  void add_to(CLI::App& command, bool with_settings = true);
  // The machine they describe; throws std::runtime_error with a clear message.
  sim::MachineConfig resolve() const;
};

}  // namespace kssim
