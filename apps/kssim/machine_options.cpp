/*
 * Turns the kssim command-line options into a simulated machine setup. add_to registers the
 * options on a CLI11 command, which fills the MachineOptions fields. resolve then starts from the
 * machine file, or the built-in "default" machine when none is given, and overrides only the
 * fields whose options were set. choose_driver switches the machine to a driver image run on the
 * emulated CPU when asked. Bad input of any kind surfaces as UsageError.
 */
#include "machine_options.h"

#include <filesystem>

#include "commands.h"
#include "sim/machine/machine_file.h"

namespace kssim {

// Accepts an optional 0x or 0X prefix and h or H suffix around one to eight hex digits, so "0x378"
// and "3BCh" both parse. Anything else, or a value above max, throws UsageError quoting what and
// the text as typed.
unsigned parse_hex_argument(const std::string& text, unsigned max, const std::string& what) {
  std::string t = text;
  if (t.starts_with("0x") || t.starts_with("0X")) t.erase(0, 2);
  if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
  // Eight hex digits fit in 32 bits, so stoul below cannot overflow.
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
  command.add_flag("--slave", slave, "the drive is jumpered as slave");
  command.add_flag("--slow-adapter", slow_adapter, "an adapter that needs longer to settle");
  command.add_flag("--printer", printer, "a printer instead of the adapter");
  // When with_settings is false the option is not registered, and resolve copies settings only if
  // it holds a value.
  if (with_settings) command.add_option("--settings", settings, "the AdapterSettings text the driver gets");
  command.add_option("--driver", driver, "native: the driver compiled into kssim; binary: the shipped ksparide.mpd on an emulated CPU")
      ->check(CLI::IsMember({"native", "binary"}));
  command.add_option("--driver-file", driver_file, "run this ksparide.mpd image on the emulated CPU (implies --driver binary)")
      ->check(CLI::ExistingFile);
}

void MachineOptions::choose_driver(sim::Machine& machine) const {
  // A driver file always means the binary driver, so an explicit native choice contradicts it.
  if (!driver_file.empty() && driver == "native") {
    throw UsageError("--driver-file runs an image: it cannot go with --driver native");
  }
  if (driver == "binary" || !driver_file.empty()) {
    try {
      // Without --driver-file the KS_DEFAULT_MPD image is loaded, and an image that fails as a PE
      // file is reported as a usage error.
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
    // Starting from the existing drive keeps its jumper and media and changes only the kind. With
    // no drive configured, a default DriveConfig is the base.
    sim::DriveConfig d = config.drive.value_or(sim::DriveConfig{});
    d.kind = *kind;
    config.drive = d;
  }
  if (!media.empty()) {
    sim::DriveConfig d = config.drive.value_or(sim::DriveConfig{});
    // A recorder's disc is a file the recording goes into: a missing or
    // empty one is a blank disc.
    const bool recordable = d.kind == sim::DriveKind::cdr && sim::medium_from_path(media).kind != sim::CdMediumConfig::Kind::cue_bin;
    if (recordable ? std::filesystem::is_directory(media) || (std::filesystem::exists(media) && !std::filesystem::is_regular_file(media))
                   : !std::filesystem::is_regular_file(media)) {
      throw UsageError("no such media file: " + media);
    }
    // An LS-120 drive takes the path as a disk image, while other drives take it as a CD medium
    // inferred from the path.
    if (d.kind == sim::DriveKind::ls120) {
      d.disk = media;
    } else if (recordable) {
      d.medium = {sim::CdMediumConfig::Kind::blank, media};
    } else {
      d.medium = sim::medium_from_path(media);
    }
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
  return config;
}

}  // namespace kssim
