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
  std::string driver;       // native (the default): the driver compiled into kssim; binary: ksparide.mpd
  std::string driver_file;        // a ksparide.mpd to run instead of the one built here

  void add_to(CLI::App& command, bool with_settings = true);
  // The machine they describe; throws std::runtime_error with a clear message.
  sim::MachineConfig resolve() const;
  // Puts the chosen driver on the machine: the emulated CPU with the image
  // for --driver binary or --driver-file (throws for an image it cannot load).
  void choose_driver(sim::Machine& machine) const;
};

}  // namespace kssim
