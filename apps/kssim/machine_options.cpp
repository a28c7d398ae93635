#include "machine_options.h"

#include <filesystem>

#include "commands.h"
#include "sim/drives/ls120_drive.h"
#include "sim/machine/machine_file.h"

namespace kssim {

namespace {

// An existing disk image must be the size the option names.
void check_disk_size(const std::string& media, const sim::Ls120Medium& medium) {
  const std::uintmax_t bytes = std::filesystem::file_size(media);
  if (bytes != medium.bytes()) {
    throw UsageError(media + " holds " + std::to_string(bytes) + " bytes, not the " + std::to_string(medium.bytes()) +
                     " of a " + std::string(medium.name) + " disk");
  }
}

}  // namespace

unsigned parse_hex_argument(const std::string& text, unsigned max, const std::string& what) {
  std::string t = text;
  if (t.starts_with("0x") || t.starts_with("0X")) t.erase(0, 2);
  if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
  if (t.empty() || t.size() > 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw UsageError(what + " \"" + text + "\" is not a hexadecimal number");
  }
  const unsigned long value = std::stoul(t, nullptr, 16);
  if (value > max) throw UsageError(what + " \"" + text + "\" is too large");
  return static_cast<unsigned>(value);
}


void MachineOptions::add_to(CLI::App& command, bool with_settings) {
  command.add_option("--machine", machine_file, "machine description file (JSON)")->check(CLI::ExistingFile);
  command.add_option("--chip", chip, "printer-port chip: spp ps2 epp ecp smc ns farpoint compaq");
  command.add_option("--adapter-port", adapter_port, "printer port of the adapter: 378 278 3BC none");
  command.add_option("--drive", drive, "drive behind the adapter: cdrom cdr ls120 tape disk none");
  command.add_option("--media", media, "disc image (.iso, .cue) or LS-120 disk image in the drive");
  command.add_option("--media-size", media_size,
                     "LS-120 disk: 120m, 1.44m or 720k; a --media file that does not exist is an unformatted "
                     "disk of this size (default 120m)");
  command.add_flag("--write-protected", write_protected, "LS-120: the disk's write-protect tab is set");
  command.add_flag("--slave", slave, "the drive is jumpered as slave");
  command.add_flag("--slow-adapter", slow_adapter, "an adapter that needs longer to settle");
  command.add_flag("--printer", printer, "a printer instead of the adapter");
  if (with_settings) command.add_option("--settings", settings, "the AdapterSettings text the driver gets");
  command.add_option("--driver", driver, "native: the driver compiled into kssim; binary: the shipped ksparide.mpd on an emulated CPU")
      ->check(CLI::IsMember({"native", "binary"}));
  command.add_option("--driver-file", driver_file, "run this ksparide.mpd image on the emulated CPU (implies --driver binary)")
      ->check(CLI::ExistingFile);
}

void MachineOptions::choose_driver(sim::Machine& machine) const {
  if (!driver_file.empty() && driver == "native") {
    throw UsageError("--driver-file runs an image: it cannot go with --driver native");
  }
  if (driver == "binary" || !driver_file.empty()) {
    try {
      machine.use_binary_driver(driver_file.empty() ? std::string(KS_DEFAULT_MPD) : driver_file);
    } catch (const sim::PeFormatError& error) {
      throw UsageError(error.what());
    }
  }
}

sim::MachineConfig MachineOptions::resolve() const {
  sim::MachineConfig config =
      machine_file.empty() ? *sim::builtin_machine("default") : sim::load_machine_file(machine_file);
  if (!chip.empty()) {
    const auto kind = sim::chip_kind_from(chip);
    if (!kind) throw UsageError("unknown chip kind \"" + chip + "\" (spp, ps2, epp, ecp, smc, ns, farpoint, compaq)");
    config.chip = *kind;
  }
  if (!adapter_port.empty()) {
    if (adapter_port == "none") {
      config.adapter_port.reset();
    } else {
      config.adapter_port = sim::printer_port_from(adapter_port);
      if (!config.adapter_port) throw UsageError("bad adapter port \"" + adapter_port + "\" (378, 278, 3BC or none)");
    }
  }
  if (!drive.empty()) {
    const auto kind = sim::drive_kind_from(drive);
    if (!kind) throw UsageError("unknown drive \"" + drive + "\" (cdrom, cdr, ls120, tape, disk, none)");
    sim::DriveConfig d = config.drive.value_or(sim::DriveConfig{});
    d.kind = *kind;
    config.drive = d;
  }
  if (!media_size.empty()) {
    if (!sim::ls120_media::by_name(media_size)) {
      throw UsageError("unknown --media-size \"" + media_size + "\" (120m, 1.44m, 720k)");
    }
    sim::DriveConfig d = config.drive.value_or(sim::DriveConfig{});
    if (d.kind != sim::DriveKind::ls120) throw UsageError("--media-size is for an LS-120 drive (--drive ls120)");
    d.disk_size = media_size;
    config.drive = d;
  }
  if (!media.empty()) {
    sim::DriveConfig d = config.drive.value_or(sim::DriveConfig{});
    const bool exists = std::filesystem::exists(media);
    // A recorder's disc is a file the recording goes into: a missing or
    // empty one is a blank disc.
    const bool recordable = d.kind == sim::DriveKind::cdr && sim::medium_from_path(media).kind != sim::CdMediumConfig::Kind::cue_bin;
    if (recordable) {
      if (std::filesystem::is_directory(media) ||
          (std::filesystem::exists(media) && !std::filesystem::is_regular_file(media))) {
        throw UsageError("cannot use the media file " + media + ": it is not a regular file");
      }
    } else if (d.kind == sim::DriveKind::ls120) {
      // A missing file is an unformatted disk; anything else must be a usable image.
      if (exists) {
        if (const std::string problem = sim::media_file_problem(media); !problem.empty()) {
          throw UsageError("cannot use the media file " + media + ": " + problem);
        }
      }
    } else if (const std::string problem = sim::media_file_problem(media); !problem.empty()) {
      throw UsageError("cannot use the media file " + media + ": " + problem);
    }
    if (d.kind == sim::DriveKind::ls120) {
      // A disk image that does not exist yet is an unformatted disk.
      if (exists && !media_size.empty()) check_disk_size(media, *sim::ls120_media::by_name(media_size));
      d.disk = media;
    } else if (recordable) {
      d.medium = {sim::CdMediumConfig::Kind::blank, media};
    } else {
      if (!exists) throw UsageError("no such media file: " + media);
      d.medium = sim::medium_from_path(media);
    }
    config.drive = d;
  }
  if (write_protected) {
    sim::DriveConfig d = config.drive.value_or(sim::DriveConfig{});
    d.write_protected = true;
    config.drive = d;
  }
  if (slave) {
    sim::DriveConfig d = config.drive.value_or(sim::DriveConfig{});
    d.jumper = sim::Jumper::slave;
    config.drive = d;
  }
  if (slow_adapter) config.adapter_settle_ns = sim::kSlowAdapterSettle;
  if (printer) config.printer_instead = true;
  if (settings) config.settings = settings;
  for (const std::string& warning : sim::machine_warnings(config)) warn(warning);
  return config;
}

}  // namespace kssim
