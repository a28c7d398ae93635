/*
 * Builds and boots a simulated machine for the disc commands. start_session resolves the options
 * through resolve_with_sample_disc, constructs the machine, lets the options choose the driver and
 * then boots it, keeping the boot report in the Session. drive_found and drive_line read only that
 * report.
 */
#include "session.h"

#include <cstdio>
#include <stdexcept>

#include "driver/control/identity_block.h"
#include "sim/machine/machine_file.h"
#include "sim/machine/sample_disc.h"

namespace kssim {

sim::MachineConfig resolve_with_sample_disc(const MachineOptions& options) {
  sim::MachineConfig config = options.resolve();
  const bool medium_named = !options.media.empty() || !options.machine_file.empty();
  // The config is returned unchanged when the user named media or a machine file, when there is no
  // drive, or when the drive is not a CD-ROM.
  if (medium_named || !config.drive || config.drive->kind != sim::DriveKind::cdrom) return config;
  // The sample disc goes in only when the drive has no medium and its tray is closed, so an open
  // tray stays empty.
  if (config.drive->medium.kind == sim::CdMediumConfig::Kind::none && !config.drive->tray_open) {
    config.drive->medium = sim::medium_from_path(sim::cached_sample_disc());
  }
  return config;
}

bool Session::drive_found() const { return report.result == ksparide::identity::result_code::drive_found; }

const char* transfer_mode_name(std::uint8_t mode) {
  switch (mode) {
    // Several codes share one name. Any code not listed gives "?".
    case 0: case 2: case 8: return "SPP";
    case 4: case 6: return "BIDI";
    case 10: return "EPPF";
    case 12: return "EPP1";
    case 14: return "EPP2";
    case 16: return "EPP3";
    case 18: return "EPP";
    case 20: return "EPP5";
    default: return "?";
  }
}

std::string Session::drive_line() const {
  // snprintf cuts longer vendor and product text at 199 characters.
  char text[200];
  std::snprintf(text, sizeof text, "%s %s on %Xh, transfer mode %s (%u)", report.vendor.c_str(),
                report.product.c_str(), report.port, transfer_mode_name(report.transfer_mode), report.transfer_mode);
  return text;
}

Session start_session(const MachineOptions& options) {
  Session session;
  session.machine = std::make_unique<sim::Machine>(resolve_with_sample_disc(options));
  // The driver must be chosen before boot_driver loads it.
  options.choose_driver(*session.machine);
  session.report = sim::boot_driver(*session.machine);
  return session;
}

Session start_session_with_drive(const MachineOptions& options) {
  Session session = start_session(options);
  if (!session.drive_found()) {
    throw std::runtime_error("no drive to read from: " + sim::result_meaning(session.report.result));
  }
  return session;
}

}  // namespace kssim
