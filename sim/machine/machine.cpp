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

constexpr std::array<std::uint16_t, 3> kPrinterPorts{0x378, 0x278, 0x3BC};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The printer-port behaviour of each machine kind. SMC and NS chips are ECP
// and PS/2 ports whose EPP only their configuration registers switch on.
PrinterPortOptions port_options(const MachineConfig& config) {
  PrinterPortOptions options;
  options.initial_ecr = config.initial_ecr;
  switch (config.chip) {
    case ChipKind::spp: options.kind = PortKind::spp; break;
    case ChipKind::ps2: options.kind = PortKind::ps2; break;
    case ChipKind::epp: options.kind = PortKind::epp; break;
    case ChipKind::ecp: options.kind = PortKind::ecp; break;
    case ChipKind::smc:
      options.kind = PortKind::ecp;
      options.epp_needs_chipset_unlock = true;
      break;
    case ChipKind::ns:
      options.kind = PortKind::epp;
      options.epp_needs_chipset_unlock = true;
      break;
    case ChipKind::farpoint: options.kind = PortKind::farpoint; break;
    case ChipKind::compaq: options.kind = PortKind::compaq; break;
  }
  return options;
}

// Boards whose chip cannot run double-word EPP cycles hand back 32-bit reads
// with their halves swapped; byte and word cycles are fine.
class SwappedDwordEpp final : public IoDevice {
 public:
  explicit SwappedDwordEpp(PrinterPortChip& chip) : chip_(chip) {}
  std::uint32_t read(std::uint16_t port, unsigned width) override {
    const std::uint32_t value = chip_.read(port, width);
    return width == 4 ? (value >> 16) | (value << 16) : value;
  }
  void write(std::uint16_t port, unsigned width, std::uint32_t value) override { chip_.write(port, width, value); }

 private:
  PrinterPortChip& chip_;
};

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

std::optional<std::uint16_t> printer_port_from(std::string_view text) {
  std::string key = lower(text);
  if (key.starts_with("0x")) key.erase(0, 2);
  if (key.ends_with('h')) key.pop_back();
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
  std::vector<std::string> names{"default"};
  for (const ChipName& entry : kChipNames) names.emplace_back(entry.name);
  return names;
}

std::optional<MachineConfig> builtin_machine(std::string_view name) {
  MachineConfig config;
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
  if (driver_bus() == &bus) attach_driver_bus(nullptr);
}

void Machine::attach_to_driver() { attach_driver_bus(&bus); }

void Machine::use_binary_driver(const std::filesystem::path& image, BinaryDriverLimits limits) {
  binary_driver_.reset();
  binary_driver_ = std::make_unique<BinaryDriver>(image, port_layer, bus, limits);
}

void Machine::build_ports() {
  const std::uint16_t base = config_.adapter_port.value_or(kDefaultPortBase);
  PrinterPortChip* chip = ports_.emplace_back(std::make_unique<PrinterPortChip>(port_options(config_))).get();
  chip->install(bus, base);
  // A PC whose adapter sits on a secondary port still has its first port,
  // with nothing on its cable.
  if (base != kDefaultPortBase) {
    ports_.emplace_back(std::make_unique<PrinterPortChip>(PrinterPortOptions{.kind = PortKind::spp}))
        ->install(bus, kDefaultPortBase);
  }
  if (!config_.adapter_port) return;
  if (config_.printer_instead) {
    printer_ = std::make_unique<Printer>();
    chip->attach(printer_.get());
    return;
  }
  adapter_ = std::make_unique<Adapter>(clock, &cable_, AdapterOptions{.settle_ns = config_.adapter_settle_ns});
  chip->attach(adapter_.get());
}

void Machine::build_chipset() {
  PrinterPortChip& chip = printer_port();
  const std::uint16_t base = chip.base();
  switch (config_.chip) {
    case ChipKind::smc: {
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
      auto ns = std::make_unique<NsSuperIo>(NsSuperIoOptions{.index_port = config_.ns_index_port,
                                                             .attached_port = base,
                                                             .parallel_address = base,
                                                             .epp32_reads_unreliable = config_.ns_broken_32bit_epp});
      ns->install(bus);
      ns->attach_epp_gate(gate_.get());
      super_io_ = std::move(ns);
      if (config_.ns_broken_32bit_epp) {
        epp_wrapper_ = std::make_unique<SwappedDwordEpp>(chip);
        const auto epp_port = static_cast<std::uint16_t>(base + PrinterPortChip::kEppData);
        bus.map(epp_port, epp_port, *epp_wrapper_, kEppDataCycle);
      }
      break;
    }
    case ChipKind::compaq:
      compaq_ = std::make_unique<CompaqChipset>(chip);
      compaq_->install(bus);
      break;
    default: break;
  }
}

void Machine::build_drive() {
  if (!config_.drive || config_.drive->kind == DriveKind::none) return;
  const DriveConfig& drive = *config_.drive;
  DeviceOptions device = drive.device;
  device.jumper = drive.jumper;
  const bool needs_medium = drive.medium.kind != CdMediumConfig::Kind::none;
  switch (drive.kind) {
    case DriveKind::cdrom: {
      auto cd = std::make_unique<CdRomDrive>(clock, CdRomOptions{device, CdMediumConfig{}, drive.tray_open});
      if (needs_medium) {
        std::unique_ptr<CdImage> disc = open_cd_medium(drive.medium);
        if (!disc) throw InputError("cannot open the disc image " + drive.medium.path.string());
        cd->insert(std::move(disc));
        if (drive.tray_open) cd->open_tray();
      }
      drive_ = std::move(cd);
      break;
    }
    case DriveKind::cdr: {
      auto cdr = std::make_unique<CdRecorder>(clock, CdRecorderOptions{device, CdMediumConfig{}, drive.tray_open});
      if (needs_medium) {
        std::unique_ptr<CdImage> disc = open_cd_medium(drive.medium);
        if (!disc) throw InputError("cannot open the disc image " + drive.medium.path.string());
        cdr->insert(std::move(disc));
        if (drive.tray_open) cdr->open_tray();
      }
      drive_ = std::move(cdr);
      break;
    }
    case DriveKind::ls120: {
      Ls120Options options;
      options.device = device;
      if (options.device.max_drq_bytes == 0) options.device.max_drq_bytes = 4096;
      auto ls120 = std::make_unique<Ls120Drive>(clock, options);
      if (!drive.disk.empty() && !ls120->insert(drive.disk, drive.write_protected)) {
        throw InputError("cannot open the disk image " + drive.disk.string());
      }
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
  if (drive_) cable_.attach(*drive_);
}

}  // namespace sim
