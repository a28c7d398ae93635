// A whole simulated PC, assembled from one description: the printer port of a
// given chip kind (with its super-I/O or laptop chipset), the adapter on one
// of the printer ports (or a printer, or nothing), the drive behind it, the
// interval timer, and the SCSI port layer that loads the driver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/adapter/adapter.h"
#include "sim/adapter/printer.h"
#include "sim/bus/io_bus.h"
#include "sim/clock/clock.h"
#include "sim/cpu/binary_driver.h"
#include "sim/drives/atapi_device.h"
#include "sim/drives/cd_image.h"
#include "sim/drives/ide_cable.h"
#include "sim/parport/compaq_chipset.h"
#include "sim/parport/pit.h"
#include "sim/parport/printer_port.h"
#include "sim/parport/super_io.h"
#include "sim/scsiport/port_layer.h"

namespace sim {

// The machine kinds: how the printer port behaves and what switches its EPP on.
enum class ChipKind : std::uint8_t { spp, ps2, epp, ecp, smc, ns, farpoint, compaq };
enum class DriveKind : std::uint8_t { none, cdrom, cdr, ls120, tape, disk };

struct DriveConfig {
  DriveKind kind = DriveKind::cdrom;
  Jumper jumper = Jumper::master;
  CdMediumConfig medium;           // CD drives
  std::filesystem::path disk;      // LS-120: the disk image (empty: no disk)
  // LS-120: the disk when the image file does not exist yet, an unformatted
  // disk of this kind: "120m", "1.44m" or "720k".
  std::string disk_size = "120m";
  bool write_protected = false;    // LS-120
  bool tray_open = false;          // CD drives
  DeviceOptions device;            // INQUIRY texts, timing, faults (jumper is taken from above)
};

// A host adapter of the ASPI layer that the Windows bench serves (kssim win).
struct HostAdapterConfig {
  enum class Kind : std::uint8_t {
    driver,   // the port layer with ksparide: the driver's adapter
    other,    // another SCSI adapter: every command reads back `answer`
    silent,   // an adapter that never completes a request
    flagged,  // answers the control command as the driver would, with drive flag 40h set
  };
  Kind kind = Kind::driver;
  std::string answer = "OTHER ADAPTER";
};

struct MachineConfig {
  std::string name = "default";
  ChipKind chip = ChipKind::ecp;
  // The printer port the adapter hangs on; nullopt: no adapter anywhere.
  std::optional<std::uint16_t> adapter_port = 0x378;
  bool printer_instead = false;  // a printer, not the adapter, on that port
  Nanoseconds adapter_settle_ns = 0;
  // The adapter's address and register latch: how long the data lines must
  // be steady before and after its edge (AdapterOptions).
  Nanoseconds adapter_latch_setup_ns = 0;
  Nanoseconds adapter_latch_hold_ns = 0;
  // One EPP data access: a fixed part for the host's I/O cycle and a part
  // per byte the chip moves. A fixed part makes 32-bit accesses cheaper per
  // byte than 8-bit ones, as on boards whose bus cycle dominates.
  AccessCost epp_cycle = kEppDataCycle;
  std::uint8_t initial_ecr = 0x34;  // ECR at power-on (mode field 001: byte mode)
  std::uint16_t smc_config_port = 0x3F0;
  SmcModel smc_model = SmcModel::fdc37c666;
  std::uint16_t ns_index_port = 0x398;
  bool ns_broken_32bit_epp = false;
  std::optional<DriveConfig> drive = DriveConfig{};
  // The device node's "AdapterSettings" text; nullopt: the value is absent.
  std::optional<std::string> settings;
  // The ASPI layer's host adapters in order (kssim win); empty: the driver's alone.
  std::vector<HostAdapterConfig> host_adapters;
};

// How slow the "slow adapter" of the machine kinds is: its lines take this
// long to follow a control change, longer than one ISA cycle, so nibble
// reads need repeated accesses.
constexpr Nanoseconds kSlowAdapterSettle = 2500;

// The printer port of the chip kind when no adapter names another: 378h.
constexpr std::uint16_t kDefaultPortBase = 0x378;

std::string_view to_string(ChipKind kind);
std::string_view to_string(DriveKind kind);
std::optional<ChipKind> chip_kind_from(std::string_view name);
std::optional<DriveKind> drive_kind_from(std::string_view name);
// "378", "0x378", "378h" (any case); only 378h, 278h and 3BCh are accepted.
std::optional<std::uint16_t> printer_port_from(std::string_view text);

// The built-in machine kinds, by name: "default", "spp", "ps2", "epp", "ecp",
// "smc", "ns", "farpoint", "compaq".
std::vector<std::string> builtin_machine_names();
std::optional<MachineConfig> builtin_machine(std::string_view name);

// A machine description, or a file it names (a disc or disk image), that
// cannot be used: the user's input, not the simulated PC, is at fault.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Machine {
 public:
  // Throws InputError when a medium or disk image cannot be opened.
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }

  // Makes this machine the one the driver's port calls reach.
  void attach_to_driver();

  // Runs the given ksparide.mpd image on the emulated CPU instead of the
  // natively compiled driver (throws PeFormatError or CpuFault).
  void use_binary_driver(const std::filesystem::path& image, BinaryDriverLimits limits = {});
  BinaryDriver* binary_driver() { return binary_driver_.get(); }

  Clock clock;
  IoBus bus{clock};
  PortLayer port_layer{clock};
  IntervalTimer timer{clock};

  // The printer port of the configured chip kind (where the adapter is, or 378h).
  PrinterPortChip& printer_port() { return *ports_.front(); }
  Adapter* adapter() { return adapter_.get(); }
  AtapiDevice* drive() { return drive_.get(); }
  IdeCable& cable() { return cable_; }

 private:
  void build_ports();
  void build_chipset();
  void build_drive();

  MachineConfig config_;
  std::vector<std::unique_ptr<PrinterPortChip>> ports_;
  std::unique_ptr<EppGateFor<PrinterPortChip>> gate_;
  std::unique_ptr<SuperIoChip> super_io_;
  std::unique_ptr<CompaqChipset> compaq_;
  std::unique_ptr<Adapter> adapter_;
  std::unique_ptr<Printer> printer_;
  IdeCable cable_;
  std::unique_ptr<AtapiDevice> drive_;
  std::unique_ptr<BinaryDriver> binary_driver_;  // last: gone before the port layer and bus it uses
};

}  // namespace sim
