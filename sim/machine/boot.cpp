#include "sim/machine/boot.h"

#include <cstring>

#include "driver/control/identity_block.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/transport/transport.h"

namespace sim {
namespace {

// The state record's name in the image's symbol table.
constexpr char kAdapterStateSymbol[] = "__ZN8ksparide7adapterE";

constexpr std::uint8_t kControlOpcode = 0x77;

std::uint16_t le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
std::uint32_t le32(const std::uint8_t* bytes) { return le16(bytes) | static_cast<std::uint32_t>(le16(bytes + 2)) << 16; }

std::string trimmed(const std::uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  const std::size_t end = text.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// After loading a miniport the port layer looks for devices on its bus: an
// INQUIRY to every logical unit of each target the miniport reports.
void scan_bus(Machine& machine) {
  constexpr std::uint8_t kInquiryOpcode = 0x12;
  constexpr std::uint8_t kInquiryBytes = 36;
  constexpr std::uint8_t kLogicalUnits = 8;
  const UCHAR targets = machine.port_layer.config().MaximumNumberOfTargets;
  for (UCHAR target = 0; target < targets; ++target) {
    for (UCHAR lun = 0; lun < kLogicalUnits; ++lun) {
      Request inquiry = Request::scsi({kInquiryOpcode, 0, 0, 0, kInquiryBytes, 0}, kInquiryBytes);
      inquiry.target_id = target;
      inquiry.lun = lun;
      machine.port_layer.execute(inquiry);
    }
  }
}

}  // namespace

std::string result_meaning(std::uint32_t result) {
  switch (result) {
    case ksparide::identity::result_code::drive_found: return "drive found and identified";
    case ksparide::identity::result_code::no_adapter: return "no adapter answered on any printer port";
    case ksparide::identity::result_code::no_port_mode: return "adapter found, but no transfer mode works";
    default: return "adapter found, but no drive answered";
  }
}

// The driver's state record: the native driver's own, or the one in the
// emulated image's memory (the record holds no pointers, so its layout is
// the same in the 32-bit image).
ksparide::AdapterState state_record(Machine& machine) {
  BinaryDriver* binary = machine.binary_driver();
  if (binary == nullptr) return ksparide::adapter;
  ksparide::AdapterState state{};
  const std::vector<std::uint8_t> bytes = binary->read_variable(kAdapterStateSymbol, sizeof state);
  if (bytes.size() == sizeof state) std::memcpy(&state, bytes.data(), sizeof state);
  return state;
}

BootReport boot_driver(Machine& machine) {
  BinaryDriver* binary = machine.binary_driver();
  if (binary == nullptr) ksparide::reload_image();  // an emulated image is fresh when loaded
  machine.attach_to_driver();
  BootReport report;
  const Nanoseconds start = machine.clock.now();
  const std::optional<std::string>& settings = machine.config().settings;
  const DriverEntryRoutine entry = binary != nullptr ? BinaryDriver::entry() : &DriverEntry;
  report.entry_status = machine.port_layer.load(entry, settings ? settings->c_str() : nullptr);
  report.virtual_time = machine.clock.now() - start;
  report.find_answer = machine.port_layer.find_adapter_answer();
  if (report.find_answer == SP_RETURN_FOUND) scan_bus(machine);

  // The block as a program reads it, not the driver's record directly: the
  // control command works whether or not a drive was found.
  std::vector<std::uint8_t> block = control_command(machine, 0x00, ksparide::kIdentityBlockBytes);
  const ksparide::AdapterState state = state_record(machine);
  if (block.size() == report.identity.size()) {
    std::copy(block.begin(), block.end(), report.identity.begin());
  } else {
    std::copy(state.identity_block.begin(), state.identity_block.end(), report.identity.begin());
  }
  namespace id = ksparide::identity;
  const std::uint8_t* bytes = report.identity.data();
  report.result = le32(bytes + id::result);
  report.port = le16(bytes + id::port);
  report.mode_number = le16(bytes + id::mode_number);
  report.drive_flags = bytes[id::drive_flags];
  report.vendor = trimmed(bytes + id::inquiry, 8);
  report.product = trimmed(bytes + id::inquiry + 8, 16);
  report.revision = trimmed(bytes + id::inquiry + 24, 4);
  report.transfer_mode = state.transfer_mode;
  report.timing_word = static_cast<std::uint16_t>(state.write_timing << 8 | state.read_timing);
  report.epp_block_transfer = state.epp_block_transfer != 0;
  return report;
}

std::vector<std::uint8_t> control_command(Machine& machine, std::uint8_t sub_function, std::uint32_t length) {
  if (machine.port_layer.find_adapter_answer() != SP_RETURN_FOUND) return {};
  const Request request =
      Request::scsi({kControlOpcode, 'K', 'E', 'S', 'T', 'R', 'A', 'L', 0x00, sub_function}, length);
  const Result result = machine.port_layer.execute(request);
  if (result.srb_status != SRB_STATUS_SUCCESS) return {};
  return result.data;
}

}  // namespace sim
