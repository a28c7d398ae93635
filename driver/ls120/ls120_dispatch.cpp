#include "driver/ls120/ls120_dispatch.h"

#include <algorithm>
#include <iterator>

#include "driver/atapi/packet_engine.h"
#include "driver/request/caller_buffer.h"
#include "driver/request/seek_gate.h"
#include "driver/request/shared_answers.h"
#include "driver/control/control_command.h"
#include "driver/control/identity_block.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/ls120/ls120_commands.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kLs120CommandClass = 3;
constexpr std::uint8_t kLongCommandClass = 2;
constexpr std::uint8_t kModeSelectClass = 1;
constexpr std::uint8_t kDriveBit = 0x10;

struct Ls120Command {
  std::uint8_t opcode;
  Ls120Handler handler;
  bool gated;                  // the seek gate must pass first
  std::uint8_t command_class;  // 0: the handler's default stays
};

// The commands the LS-120 drive is sent. Anything else is an invalid request.
constexpr Ls120Command kCommands[] = {
    {ls120_op::test_unit_ready, ls120_plain_command, true, 0},
    {ls120_op::rezero_unit, ls120_plain_command, true, 0},
    {ls120_op::request_sense, ls120_request_sense, false, 0},
    {ls120_op::format_unit, ls120_format_unit, false, 0},
    {ls120_op::reassign_blocks, ls120_reassign_blocks, false, 0},
    {ls120_op::inquiry, ls120_inquiry, false, 0},
    {ls120_op::mode_select6, ls120_mode_select6, false, kModeSelectClass},
    {ls120_op::mode_sense6, ls120_mode_sense6, false, 0},
    {ls120_op::start_stop_unit, ls120_byte4_command, true, kLongCommandClass},
    {ls120_op::prevent_allow, ls120_byte4_command, true, kLongCommandClass},
    {ls120_op::read_capacity, ls120_read_capacity, false, 0},
    {ls120_op::read10, ls120_read10, false, 0},
    {ls120_op::write10, ls120_write10, false, 0},
    {ls120_op::write_verify10, ls120_write10, false, 0},
    {ls120_op::verify10, ls120_write10, false, 0},
    {ls120_op::seek10, ls120_seek, true, kLongCommandClass},
    {ls120_op::write_buffer, ls120_write_buffer, false, 0},
    {ls120_op::read_buffer, ls120_read_buffer, false, 0},
};

const Ls120Command* find_command(std::uint8_t opcode) {
  const auto* row = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [opcode](const Ls120Command& c) { return c.opcode == opcode; });
  return row == std::end(kCommands) ? nullptr : row;
}

void set_status(PSCSI_REQUEST_BLOCK Srb, UCHAR scsi_status, UCHAR srb_status) {
  Srb->ScsiStatus = scsi_status;
  Srb->SrbStatus = srb_status;
}

// Selects the drive, its interrupt off, and presets BUSY/BUSY: a request
// that cannot reach the drive in time is retried by the port layer.
void prepare_drive(PSCSI_REQUEST_BLOCK Srb) {
  const std::uint8_t select = read_task_register(adapter.reg_drive_select);
  write_task_register(adapter.reg_drive_select, static_cast<std::uint8_t>((select & ~kDriveBit) | adapter.drive_bit));
  write_task_register(adapter.reg_device_control, atapi::device_control_irq_off);
  write_task_register(adapter.reg_features, 0);
  set_status(Srb, SCSISTAT_BUSY, SRB_STATUS_BUSY);
}

// BDh with bit 2 of byte 1 and bytes 6 to 9 adding up to 0 is answered at
// once, without the drive.
bool answered_without_drive(const SCSI_REQUEST_BLOCK& srb) {
  constexpr std::uint8_t kBit2 = 0x04;
  if (srb.Cdb[0] != ls120_op::mechanism_status || (srb.Cdb[1] & kBit2) == 0) return false;
  const auto sum = static_cast<std::uint8_t>(srb.Cdb[6] + srb.Cdb[7] + srb.Cdb[8] + srb.Cdb[9]);
  return sum == 0;
}

// --- No drive: the drive was released, or never answered ---------------------

// Direct access, removable, SCSI-2, response format 1, 31 more bytes.
constexpr NoDriveAnswers kNoDrive{{0x00, 0x80, 0x02, 0x01, 0x1F}, 0x00};

void answer_no_drive(PSCSI_REQUEST_BLOCK Srb) {
  switch (Srb->Cdb[0]) {
    case ls120_op::request_sense:
      answer_no_drive_sense(Srb, kNoDrive);
      break;
    case ls120_op::inquiry:
      answer_no_drive_inquiry(Srb, kNoDrive);
      break;
    default:
      set_check_condition_ls120(Srb);
      break;
  }
}

Ls120Outcome run_command(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  const Ls120Command* command = find_command(Srb->Cdb[0]);
  if (command == nullptr) {
    set_status(Srb, SCSISTAT_GOOD, SRB_STATUS_INVALID_REQUEST);
    return Ls120Outcome::complete;
  }
  if (command->command_class != 0) adapter.command_class = command->command_class;
  // A gate that does not open leaves the preset BUSY/BUSY: the port layer retries.
  if (command->gated && !seek_gate()) return Ls120Outcome::complete;
  Ls120Request request{DeviceExtension, Srb};
  return command->handler(request);
}

}  // namespace

void set_check_condition_ls120(PSCSI_REQUEST_BLOCK Srb) { set_status(Srb, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR); }

BOOLEAN ls120_dispatch(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  // A new request ends any timer-driven transfer that was still armed.
  adapter.timer_active = 0;
  adapter.command_class = kLs120CommandClass;
  if (screen_address(DeviceExtension, Srb)) return TRUE;
  prepare_drive(Srb);
  // A fast write comes back rewritten as WRITE(10) and goes on below.
  if (handle_control_command(ControlHandler::ls120, DeviceExtension, Srb)) return TRUE;
  if (screen_function(DeviceExtension, Srb)) return TRUE;

  if (answered_without_drive(*Srb)) {
    set_good(Srb);
  } else if (adapter.no_device == 1) {
    answer_no_drive(Srb);
  } else if (run_command(DeviceExtension, Srb) == Ls120Outcome::handed_over) {
    return TRUE;
  }
  complete_request(DeviceExtension, Srb);
  return TRUE;
}

}  // namespace ksparide
