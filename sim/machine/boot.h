// Starting the driver on a simulated PC as Windows 95 would at system start,
// and what discovery found, read the way the programs read it: from the
// identity block of the control command's sub-function 00h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/machine/machine.h"

namespace sim {

struct BootReport {
  ULONG entry_status = 0;                 // what DriverEntry returned
  ULONG find_answer = SP_RETURN_NOT_FOUND;
  std::array<std::uint8_t, 60> identity{};  // the identity block as sub-function 00h returns it
  std::uint32_t result = 0;               // identity block result (0 drive found .. 3 no drive)
  std::uint16_t port = 0;
  std::uint16_t mode_number = 0;
  std::uint8_t transfer_mode = 0;         // the TransferMode code in force
  std::uint16_t timing_word = 0;
  std::uint8_t drive_flags = 0;
  bool epp_block_transfer = false;
  std::string vendor, product, revision;  // from the identity block, trailing spaces removed
  Nanoseconds virtual_time = 0;           // from DriverEntry until the port layer got control back
};

// The meaning of an identity-block result code, in words.
std::string result_meaning(std::uint32_t result);

// Loads a fresh driver image on the machine with the machine's settings.
BootReport boot_driver(Machine& machine);

// Sends the control command (operation code 77h, "KESTRAL") with a sub-function
// through the port layer; returns the data buffer (empty when it failed).
std::vector<std::uint8_t> control_command(Machine& machine, std::uint8_t sub_function, std::uint32_t length);

}  // namespace sim
