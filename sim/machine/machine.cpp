/*
 * Builds a simulated PC from a MachineConfig. The build places printer-port chips on the I/O bus
 * and adds the chipset that gates EPP for SMC and NS chips, or Compaq's own chipset. It puts
 * either the parallel adapter or a printer on the port, and one ATAPI drive on the adapter's
 * cable. Construction order matters: build_chipset uses the port that build_ports created, and the
 * adapter keeps a pointer to cable_, which build_drive fills afterwards. The file also converts
 * chip and drive kinds to and from their names, case-insensitively, and parses printer-port
 * addresses.
 */
#include "sim/machine/machine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "sim/drives/cd_drive.h"
#include "sim/drives/ls120_drive.h"
#include "sim/drives/other_device.h"

namespace sim {
namespace {

struct ChipName {
  ChipKind kind;
  std::string_view name;
};
// Names are looked up linearly; to_string returns "?" for a kind missing from the table.
constexpr std::array<ChipName, 8> kChipNames{{
    {ChipKind::spp, "spp"},
    {ChipKind::ps2, "ps2"},
    {ChipKind::epp, "epp"},
    {ChipKind::ecp, "ecp"},
    {ChipKind::smc, "smc"},
    {ChipKind::ns, "ns"},
    {ChipKind::farpoint, "farpoint"},
    {ChipKind::compaq, "compaq"},
}};

struct DriveName {
  DriveKind kind;
  std::string_view name;
};
constexpr std::array<DriveName, 6> kDriveNames{{
    {DriveKind::none, "none"},
    {DriveKind::cdrom, "cdrom"},
    {DriveKind::cdr, "cdr"},
    {DriveKind::ls120, "ls120"},
    {DriveKind::tape, "tape"},
    {DriveKind::disk, "disk"},
}};

// These are the only port bases printer_port_from accepts.
constexpr std::array<std::uint16_t, 3> kPrinterPorts{0x378, 0x278, 0x3BC};

std::string lower(std::string_view text) {
  std::string out(text);
  // The character is cast to unsigned char so that bytes above 0x7F are valid input to tolower.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The printer-port behaviour of each machine kind. SMC and NS chips are ECP
// and PS/2 ports whose EPP only their configuration registers switch on.
PrinterPortOptions port_options(const MachineConfig& config) {
  PrinterPortOptions options;
  // The ECR and EPP cycle settings are copied for every chip kind, whether or not that kind uses
  // them.
  options.initial_ecr = config.initial_ecr;
  options.epp_cycle = config.epp_cycle;
  switch (config.chip) {
    case ChipKind::spp: options.kind = PortKind::spp; break;
    case ChipKind::ps2: options.kind = PortKind::ps2; break;
    case ChipKind::epp: options.kind = PortKind::epp; break;
    case ChipKind::ecp: options.kind = PortKind::ecp; break;
    case ChipKind::smc:
      options.kind = PortKind::ecp;
      options.epp_needs_chipset_unlock = true;
      options.bidirectional_needs_chipset = true;
      break;
    case ChipKind::ns:
      options.kind = PortKind::epp;
      options.epp_needs_chipset_unlock = true;
      options.bidirectional_needs_chipset = true;
      // Swapped 32-bit EPP reads are set only for NS chips.
      options.dword_epp_reads_swapped = config.ns_broken_32bit_epp;
      break;
    case ChipKind::farpoint: options.kind = PortKind::farpoint; break;
    case ChipKind::compaq: options.kind = PortKind::compaq; break;
  }
  return options;
}

// Puts the configured disc into a CD drive (with the tray open if so configured).
template <class CdDrive>
void insert_medium(CdDrive& cd, const DriveConfig& drive) {
  // With no medium configured, the drive stays empty.
  if (drive.medium.kind == CdMediumConfig::Kind::none) return;
  std::string error;
  std::unique_ptr<CdImage> disc = open_cd_medium(drive.medium, &error);
  if (!disc) throw InputError("cannot use the disc image " + drive.medium.path.string() + ": " + error);
  cd.insert(std::move(disc));
  // The tray opens after the insert, so the disc sits in a drive with its tray open.
  if (drive.tray_open) cd.open_tray();
}

}  // namespace

std::string_view to_string(ChipKind kind) {
  for (const ChipName& entry : kChipNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

std::string_view to_string(DriveKind kind) {
  for (const DriveName& entry : kDriveNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

std::optional<ChipKind> chip_kind_from(std::string_view name) {
  // Matching ignores case, so "SMC" finds ChipKind::smc.
  const std::string key = lower(name);
  for (const ChipName& entry : kChipNames) {
    if (entry.name == key) return entry.kind;
  }
  return std::nullopt;
}

std::optional<DriveKind> drive_kind_from(std::string_view name) {
  const std::string key = lower(name);
  for (const DriveName& entry : kDriveNames) {
    if (entry.name == key) return entry.kind;
  }
  return std::nullopt;
}

// Accepts "378", "0x378", "378h" and "0x378h". For example, "0x278" loses its prefix, and 2, 7, 8
// give 2*256+7*16+8 = 632, which is 0x278. The value must then be one of the three known bases.
std::optional<std::uint16_t> printer_port_from(std::string_view text) {
  std::string key = lower(text);
  if (key.starts_with("0x")) key.erase(0, 2);
  if (key.ends_with('h')) key.pop_back();
  // Allowing at most four hex digits keeps the value within 16 bits.
  if (key.empty() || key.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  for (char c : key) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = static_cast<std::uint16_t>(value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10));
  }
  if (std::find(kPrinterPorts.begin(), kPrinterPorts.end(), value) == kPrinterPorts.end()) return std::nullopt;
  return value;
}

std::vector<std::string> builtin_machine_names() {
  // "default" comes first and then every chip name; builtin_machine accepts each of them.
  std::vector<std::string> names{"default"};
  for (const ChipName& entry : kChipNames) names.emplace_back(entry.name);
  return names;
}

std::optional<MachineConfig> builtin_machine(std::string_view name) {
  MachineConfig config;
  // The name is stored exactly as given, even though the chip lookup ignores case.
  config.name = std::string(name);
  if (name == "default") return config;
  const std::optional<ChipKind> chip = chip_kind_from(name);
  if (!chip) return std::nullopt;
  config.chip = *chip;
  return config;
}

Machine::Machine(const MachineConfig& config) : config_(config) {
  build_ports();
  build_chipset();
  build_drive();
  timer.install(bus);
}

Machine::~Machine() {
  // The bus is detached only while the driver is attached to this machine's bus, so another
  // machine's attachment is left alone.
  if (driver_bus() == &bus) attach_driver_bus(nullptr);
}

void Machine::attach_to_driver() { attach_driver_bus(&bus); }

void Machine::use_binary_driver(const std::filesystem::path& image, BinaryDriverLimits limits) {
  // Resetting first destroys the old driver before the new one is built against the same port
  // layer and bus.
  binary_driver_.reset();
  binary_driver_ = std::make_unique<BinaryDriver>(image, port_layer, bus, limits);
}

void Machine::build_ports() {
  // Without a configured adapter port, the first printer port is used.
  const std::uint16_t base = config_.adapter_port.value_or(kDefaultPortBase);
  PrinterPortChip* chip = ports_.emplace_back(std::make_unique<PrinterPortChip>(port_options(config_))).get();
  chip->install(bus, base);
  // A PC whose adapter sits on a secondary port still has its first port,
  // with nothing on its cable.
  if (base != kDefaultPortBase) {
    ports_.emplace_back(std::make_unique<PrinterPortChip>(PrinterPortOptions{.kind = PortKind::spp}))
        ->install(bus, kDefaultPortBase);
  }
  // With no adapter port configured, the port is left with nothing on its cable.
  if (!config_.adapter_port) return;
  // The printer takes the port's cable instead of the adapter, and build_ports then stops.
  if (config_.printer_instead) {
    printer_ = std::make_unique<Printer>();
    chip->attach(printer_.get());
    return;
  }
  // The adapter keeps a pointer to cable_, which build_drive fills afterwards.
  adapter_ = std::make_unique<Adapter>(clock, &cable_,
                                       AdapterOptions{.settle_ns = config_.adapter_settle_ns,
                                                      .latch_setup_ns = config_.adapter_latch_setup_ns,
                                                      .latch_hold_ns = config_.adapter_latch_hold_ns});
  chip->attach(adapter_.get());
}

void Machine::build_chipset() {
  PrinterPortChip& chip = printer_port();
  const std::uint16_t base = chip.base();
  switch (config_.chip) {
    case ChipKind::smc: {
      // Machine owns the gate that wraps the port. The super I/O chip is given a pointer to that
      // gate, so the gate must outlive the chip's use of it.
      gate_ = std::make_unique<EppGateFor<PrinterPortChip>>(chip);
      auto smc = std::make_unique<SmcSuperIo>(
          SmcSuperIoOptions{.model = config_.smc_model, .config_port = config_.smc_config_port});
      smc->install(bus);
      smc->attach_epp_gate(gate_.get());
      super_io_ = std::move(smc);
      break;
    }
    case ChipKind::ns: {
      gate_ = std::make_unique<EppGateFor<PrinterPortChip>>(chip);
      // The port's base is given both as the attached port and as the parallel address.
      auto ns = std::make_unique<NsSuperIo>(NsSuperIoOptions{.index_port = config_.ns_index_port,
                                                             .attached_port = base,
                                                             .parallel_address = base,
                                                             .epp32_reads_unreliable = config_.ns_broken_32bit_epp});
      ns->install(bus);
      ns->attach_epp_gate(gate_.get());
      super_io_ = std::move(ns);
      break;
    }
    case ChipKind::compaq:
      compaq_ = std::make_unique<CompaqChipset>(chip);
      compaq_->install(bus);
      break;
    // The other chip kinds need no chipset.
    default: break;
  }
}

void Machine::build_drive() {
  // A missing drive config, or one of kind none, leaves the cable empty.
  if (!config_.drive || config_.drive->kind == DriveKind::none) return;
  const DriveConfig& drive = *config_.drive;
  DeviceOptions device = drive.device;
  // The jumper in the drive config overrides the one in the device options.
  device.jumper = drive.jumper;
  switch (drive.kind) {
    case DriveKind::cdrom: {
      auto cd = std::make_unique<CdRomDrive>(clock, CdRomOptions{device, CdMediumConfig{}, drive.tray_open});
      insert_medium(*cd, drive);
      drive_ = std::move(cd);
      break;
    }
    case DriveKind::cdr: {
      auto cdr = std::make_unique<CdRecorder>(clock, CdRecorderOptions{device, CdMediumConfig{}, drive.tray_open});
      insert_medium(*cdr, drive);
      drive_ = std::move(cdr);
      break;
    }
    case DriveKind::ls120: {
      Ls120Options options;
      options.device = device;
      // An LS-120 with no configured DRQ limit uses 4096 bytes.
      if (options.device.max_drq_bytes == 0) options.device.max_drq_bytes = 4096;
      auto ls120 = std::make_unique<Ls120Drive>(clock, options);
      const Ls120Medium* unformatted = ls120_media::by_name(drive.disk_size);
      // An unknown size name throws; the message lists the names accepted.
      if (unformatted == nullptr) throw InputError("unknown disk size \"" + drive.disk_size + "\" (120m, 1.44m, 720k)");
      if (!drive.disk.empty()) {
        // A disk image that does not exist yet is an unformatted disk.
        if (std::filesystem::exists(drive.disk)) {
          // Only an image that already exists is checked, because a missing image stands for an
          // unformatted disk.
          if (const std::string problem = media_file_problem(drive.disk); !problem.empty()) {
            throw InputError("cannot use the disk image " + drive.disk.string() + ": " + problem);
          }
        }
        // insert gets the write-protect flag and the medium looked up by size.
        if (!ls120->insert(drive.disk, drive.write_protected, unformatted)) {
          throw InputError("cannot open the disk image " + drive.disk.string());
        }
      }
      // The disk in the drive at power-on is no news.
      ls120->clear_unit_attention();
      drive_ = std::move(ls120);
      break;
    }
    case DriveKind::tape:
    case DriveKind::disk:
      drive_ = std::make_unique<OtherAtapiDevice>(
          clock, OtherDeviceOptions{device, drive.kind == DriveKind::tape ? OtherAtapiDevice::kTape
                                                                          : OtherAtapiDevice::kDirectAccess});
      break;
    case DriveKind::none: break;
  }
  // The drive joins the cable only when one was built.
  if (drive_) cable_.attach(*drive_);
}

}  // namespace sim
