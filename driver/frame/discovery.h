// Finding the adapter on a printer port, settling the transfer mode, and
// resetting, selecting and identifying the drive. Runs once, inside HwFindAdapter.
#pragma once

#include <cstdint>

namespace ksparide {

// Outcome of discover(); the identity block stores the value minus 1.
enum class Discovery : std::uint8_t {
  found = 1,         // drive found and identified
  no_adapter = 2,    // no adapter answered on any candidate port
  no_port_mode = 3,  // adapter found, port-mode detection failed
  no_drive = 4,      // adapter and mode fine, no drive answered
};

Discovery discover();
// Base address of the printer port on which the adapter answered, or 0.
std::uint16_t probe_ports();
// The adapter echoes STROBE on nERROR; true when it does on `port`.
bool test_adapter_presence(std::uint16_t port);
// Resets and selects the master (then, with "SFS", the slave) and identifies
// it; sets device_found.
bool select_and_identify();

}  // namespace ksparide
