// A booted simulated PC for the disc commands: the machine the options
// describe, with the sample disc in an empty CD-ROM drive when no medium was
// named, and the driver loaded on it.
#pragma once

#include <memory>
#include <string>

#include "machine_options.h"
#include "sim/machine/boot.h"
#include "sim/machine/machine.h"

namespace kssim {

// The options' machine; its CD-ROM drive carries the cached sample disc when
// neither --media nor --machine named what it holds.
sim::MachineConfig resolve_with_sample_disc(const MachineOptions& options);

struct Session {
  std::unique_ptr<sim::Machine> machine;
  sim::BootReport report;

  bool drive_found() const;
  // "KESTRAL VX-CD24 CD-ROM on 378h, transfer mode EPP (18)"
  std::string drive_line() const;
};

// Boots the driver on the options' machine.
Session start_session(const MachineOptions& options);
// The same, and throws std::runtime_error saying what discovery found when
// no drive answered.
Session start_session_with_drive(const MachineOptions& options);

// When no drive was found at load, the driver itself answers a few commands
// (an INQUIRY of "NO DRIVE FOUND!", NOT READY sense data): such an answer
// is not the drive's. Throws CommandError (status 1) saying so for a
// request that succeeded on a session without a drive.
void refuse_made_up_answer(const Session& session, const sim::Result& result);

// The name of a TransferMode code, as the boot report shows it.
const char* transfer_mode_name(std::uint8_t mode);

}  // namespace kssim
