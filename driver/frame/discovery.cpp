/*
 * Finds the adapter on a printer port, settles the transfer mode, then resets, selects and
 * identifies the drive, all through the global adapter record. discover() fixes the order:
 * probe_ports, then detect_port_mode on the port that answered, then note_transfer_mode and
 * set_register_selectors, and only then select_and_identify. Each failing stage returns at once
 * with its Discovery code, so later stages touch no hardware. The identity block gets the port as
 * soon as an adapter answers and the mode number only once detection succeeds.
 */
#include "driver/frame/discovery.h"

#include <array>

#include "driver/atapi/identify.h"
#include "driver/frame/adapter_state.h"
#include "driver/control/identity_block.h"
#include "driver/interface/miniport.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// Tried in this order; probing stops at the first that answers, and set_port_base runs for each,
// so port_base ends on 0x3BC when none answers.
constexpr std::array<std::uint16_t, 3> kCandidatePorts{kPort378, kPort278, kPort3BC};
// When port_override holds this value, only the port_base already in place is tested and no
// candidate is set.
constexpr std::uint16_t kPortOverride = 0xFFFF;

// Presence test.
constexpr std::uint16_t kSlowestTiming = 0xFFFF;
// Put on the adapter's address cycle before the echo steps; the tests expect the adapter to echo
// STROBE only under this code.
constexpr std::uint8_t kPresenceCode = 0x10;
constexpr std::uint8_t kErrorLine = 0x08;  // status bit 3, where the adapter echoes STROBE
// Bound on status reads per echo step; at the slowest timing each timed read repeats the port read
// four times, so one exhausted wait costs 20000 port reads.
constexpr unsigned kPresenceReads = 5000;
// Restore value on failure keeps bits 12h of the control register and sets 0Ch, e.g. 17h gives
// (17h & 12h) | 0Ch = 1Eh.
constexpr std::uint8_t kControlKeptOnFailure = 0x12;
constexpr std::uint8_t kControlSetOnFailure = 0x0C;
constexpr std::uint8_t kDataPattern[] = {0x00, 0xFF, 0x00};

struct EchoStep {
  std::uint8_t control;
  bool error_line_high;
};
// nERROR must read low at idle, high while STROBE is held, and low again after release; each step
// must be seen within kPresenceReads reads.
constexpr std::array<EchoStep, 3> kEchoSteps{{{ctl::idle, false}, {ctl::strobe, true}, {ctl::idle, false}}};

// Drive reset and selection.
constexpr std::uint8_t kMaster = 0x00;
constexpr std::uint8_t kSlave = 0x10;
constexpr std::uint8_t kDriveSelectBase = 0xA0;
constexpr std::uint8_t kInterruptsOff = 0x0A;  // device control: nIEN
constexpr std::uint8_t kSoftReset = 0x08;      // ATAPI soft reset command
constexpr ULONG kResetSettleUs = 187500;
constexpr ULONG kSlaveSwitchUs = 125;

// Returns true at the first read whose bit 3 matches `high`, false after kPresenceReads reads
// without a match.
bool wait_error_line(std::uint16_t status_port, bool high) {
  for (unsigned read = 0; read < kPresenceReads; ++read) {
    if (((timed_read_status(status_port) & kErrorLine) != 0) == high) return true;
  }
  return false;
}

// Writes device control with nIEN twice, each followed by a 187.5 ms stall; then drive select A0h
// or B0h (0xA0 | drive_bit), features 0, and the soft-reset code to the status address, which is
// the command register on write.
void reset_and_select_drive() {
  write_task_register(adapter.reg_device_control, kInterruptsOff);
  ScsiPortStallExecution(kResetSettleUs);
  read_task_register(adapter.reg_status);
  write_task_register(adapter.reg_device_control, kInterruptsOff);
  ScsiPortStallExecution(kResetSettleUs);
  read_task_register(adapter.reg_drive_select);
  adapter.drive_select_value = adapter.drive_bit | kDriveSelectBase;
  write_task_register(adapter.reg_drive_select, adapter.drive_select_value);
  write_task_register(adapter.reg_features, 0x00);
  read_task_register(adapter.reg_status);
  write_task_register(adapter.reg_status, kSoftReset);
}

// software_writes is checked after the mode info so that setting 1 wins; when the mode has no
// hardware EPP writes, epp_block_transfer keeps its earlier value.
void note_transfer_mode() {
  const std::uint8_t mode = adapter.transfer_mode;
  store_identity_u16(identity::mode_number, mode_index_of(mode));
  const ModeInfo* info = mode_info(mode);
  if (info != nullptr && info->hardware_epp_writes) adapter.epp_block_transfer = 1;
  if (adapter.software_writes == 1) adapter.epp_block_transfer = 0;
}

}  // namespace

// Runs at the slowest timing and puts the caller's timing back on every path; on success the
// control register stays at the last echo step's value.
bool test_adapter_presence(std::uint16_t port) {
  const std::uint16_t status_port = port + lpt::status;
  const std::uint16_t control_port = port + lpt::control;
  const std::uint16_t saved_timing = get_timing();
  set_timing(kSlowestTiming);
  for (const std::uint8_t value : kDataPattern) timed_write_data(port + lpt::data, value);
  // Read before the address cycle, so the restore value reflects control as it stood before the
  // test.
  const auto restore =
      static_cast<std::uint8_t>((timed_read_control(control_port) & kControlKeptOnFailure) | kControlSetOnFailure);
  adapter_address_cycle(kPresenceCode);
  for (const EchoStep& step : kEchoSteps) {
    timed_write_control(control_port, step.control);
    if (!wait_error_line(status_port, step.error_line_high)) {
      timed_write_control(control_port, restore);
      set_timing(saved_timing);
      return false;
    }
  }
  set_timing(saved_timing);
  return true;
}

std::uint16_t probe_ports() {
  if (adapter.port_override == kPortOverride) {
    return test_adapter_presence(adapter.port_base) ? adapter.port_base : 0;
  }
  for (const std::uint16_t candidate : kCandidatePorts) {
    set_port_base(candidate);
    if (test_adapter_presence(candidate)) return candidate;
  }
  return 0;
}

// Master is always tried first; the slave only when search_slave is nonzero and the master failed,
// after a 125 µs pause. device_found is cleared first, so it is 1 only after a successful
// identify.
bool select_and_identify() {
  adapter.device_found = 0;
  adapter.drive_bit = kMaster;
  for (;;) {
    reset_and_select_drive();
    if (identify_device()) {
      adapter.device_found = 1;
      return true;
    }
    if (adapter.drive_bit == kSlave || adapter.search_slave == 0) return false;
    adapter.drive_bit = kSlave;
    ScsiPortStallExecution(kSlaveSwitchUs);
  }
}

// The identity block stores the returned value minus 1, e.g. no_drive (4) becomes result 3.
Discovery discover() {
  const std::uint16_t port = probe_ports();
  if (port == 0) return Discovery::no_adapter;
  store_identity_u16(identity::port, port);
  // On failure the port stays recorded and mode_number stays 0.
  if (!detect_port_mode(port)) return Discovery::no_port_mode;
  note_transfer_mode();
  // Must precede select_and_identify, whose reset sequence writes through these selectors.
  set_register_selectors(adapter.task_file_base);
  // The return value is unused; device_found decides the outcome.
  select_and_identify();
  return adapter.device_found == 0 ? Discovery::no_drive : Discovery::found;
}

}  // namespace ksparide
