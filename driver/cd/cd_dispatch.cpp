#include "driver/cd/cd_dispatch.h"

#include <algorithm>
#include <iterator>

#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/request/shared_answers.h"
#include "driver/cd/cd_transfer.h"
#include "driver/control/control_command.h"
#include "driver/control/identity_block.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// Long-running commands wait longer for the drive to take the packet.
constexpr std::uint8_t kLongCommandClass = 2;

Outcome read10(CdRequest& request) {
  return start_read(request.Srb, request.DeviceExtension) ? Outcome::handed_over : Outcome::complete;
}

Outcome write(CdRequest& request) {
  return start_write(request.Srb, request.DeviceExtension) ? Outcome::handed_over : Outcome::complete;
}

Outcome read_cd(CdRequest& request) {
  start_read_cd(request.Srb, request.DeviceExtension);
  return Outcome::handed_over;
}

struct CdCommand {
  std::uint8_t opcode;
  CdHandler handler;
  bool gated;         // the seek gate must pass first
  bool long_command;  // command_class 2
};

// The commands the CD drive is sent. Anything else is an invalid request.
constexpr CdCommand kCommands[] = {
    {cd_op::test_unit_ready, test_unit_ready, true, false},
    {cd_op::rezero_unit, rezero_unit, true, false},
    {cd_op::request_sense, request_sense, false, false},
    {cd_op::format_unit, format_unit, false, false},
    {cd_op::inquiry, inquiry, false, false},
    {cd_op::mode_select6, mode_select, false, true},
    {cd_op::mode_sense6, mode_sense, false, true},
    {cd_op::start_stop_unit, start_stop_unit, true, true},
    {cd_op::prevent_allow, prevent_allow, true, true},
    {cd_op::read_capacity, read_capacity, false, false},
    {cd_op::read10, read10, false, false},
    {cd_op::write10, write, false, false},
    {cd_op::seek10, seek10, true, true},
    {cd_op::synchronize_cache, synchronize_cache, true, false},
    {cd_op::read_sub_channel, read_sub_channel, true, true},
    {cd_op::read_toc, read_toc, false, true},
    {cd_op::read_header, read_header, false, false},
    {cd_op::play_audio10, play_audio, true, true},
    {cd_op::play_audio_msf, play_audio, true, true},
    {cd_op::play_track_relative10, play_track_relative, true, true},
    {cd_op::pause_resume, pause_resume, true, true},
    {cd_op::read_disc_information, read_disc_information, false, true},
    {cd_op::read_track_information, read_track_information, false, true},
    {cd_op::reserve_track, reserve_track, true, false},
    {cd_op::send_opc_information, send_opc_information, false, false},
    {cd_op::mode_select10, mode_select, false, true},
    {cd_op::mode_sense10, mode_sense, false, true},
    {cd_op::close_track_session, close_track_session, true, false},
    {cd_op::play_audio12, play_audio12, true, true},
    {cd_op::write12, write, false, false},
    {cd_op::set_cd_speed, set_cd_speed, true, false},
    {cd_op::read_cd, read_cd, false, false},
};

const CdCommand* find_command(std::uint8_t opcode) {
  const auto* row = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [opcode](const CdCommand& c) { return c.opcode == opcode; });
  return row == std::end(kCommands) ? nullptr : row;
}

void set_status(PSCSI_REQUEST_BLOCK Srb, UCHAR scsi_status, UCHAR srb_status) {
  Srb->ScsiStatus = scsi_status;
  Srb->SrbStatus = srb_status;
}

void set_invalid_request(PSCSI_REQUEST_BLOCK Srb) { set_status(Srb, SCSISTAT_GOOD, SRB_STATUS_INVALID_REQUEST); }

void set_check_condition(PSCSI_REQUEST_BLOCK Srb) { set_status(Srb, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR); }

// BDh with bit 2 of byte 1 and bytes 6 to 9 adding up to 0 is answered at
// once, without the drive.
bool answered_without_drive(const SCSI_REQUEST_BLOCK& srb) {
  constexpr std::uint8_t kBit2 = 0x04;
  if (srb.Cdb[0] != cd_op::mechanism_status || (srb.Cdb[1] & kBit2) == 0) return false;
  const auto sum = static_cast<std::uint8_t>(srb.Cdb[6] + srb.Cdb[7] + srb.Cdb[8] + srb.Cdb[9]);
  return sum == 0;
}

// --- No drive: the adapter answered, the drive did not ---------------------------

// CD-ROM, removable, SCSI-2, response format 2, 31 more bytes; the sense
// data's byte 14 carries 0Dh.
constexpr NoDriveAnswers kNoDrive{{0x05, 0x80, 0x02, 0x02, 0x1F}, 0x0D};

void answer_no_drive(PSCSI_REQUEST_BLOCK Srb) {
  switch (Srb->Cdb[0]) {
    case cd_op::request_sense:
      answer_no_drive_sense(Srb, kNoDrive);
      break;
    case cd_op::inquiry:
      answer_no_drive_inquiry(Srb, kNoDrive);
      break;
    default:
      set_check_condition(Srb);
      break;
  }
}

// Selects the drive, keeps its interrupt off unless identification left it
// on, and presets BUSY/BUSY: a command that cannot reach the drive in time
// is retried by the port layer.
void prepare_command(PSCSI_REQUEST_BLOCK Srb) {
  write_task_register(adapter.reg_drive_select, adapter.drive_select_value);
  if (adapter.device_irq_enabled != 1) write_task_register(adapter.reg_device_control, atapi::device_control_irq_off);
  write_task_register(adapter.reg_features, 0);
  set_status(Srb, SCSISTAT_BUSY, SRB_STATUS_BUSY);
}

Outcome run_command(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  const CdCommand* command = find_command(Srb->Cdb[0]);
  if (command == nullptr) {
    set_invalid_request(Srb);
    return Outcome::complete;
  }
  if (command->long_command) adapter.command_class = kLongCommandClass;
  CdRequest request{DeviceExtension, Srb, command->gated};
  return command->handler(request);
}

}  // namespace

BOOLEAN cd_dispatch(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  if (screen_address(DeviceExtension, Srb)) return TRUE;
  // The control command works also when no drive was found.
  if (handle_control_command(ControlHandler::cd, DeviceExtension, Srb)) return TRUE;
  adapter.command_class = 0;
  if (screen_function(DeviceExtension, Srb)) return TRUE;

  if (answered_without_drive(*Srb)) {
    set_status(Srb, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  } else if (adapter.no_device == 1) {
    answer_no_drive(Srb);
  } else {
    prepare_command(Srb);
    if (run_command(DeviceExtension, Srb) == Outcome::handed_over) return TRUE;
  }
  complete_request(DeviceExtension, Srb);
  return TRUE;
}

}  // namespace ksparide
