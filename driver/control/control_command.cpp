#include "driver/control/control_command.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "driver/atapi/packet_engine.h"
#include "driver/control/identity_block.h"
#include "driver/frame/miniport_entry.h"
#include "driver/frame/settings.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {


// MODE SENSE(10) for the LS-120 drive's media page.
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kMediaPage = 0x0B;
// The LS-120 drive's vendor command with the parameter that takes it off line.
constexpr std::uint8_t kVendorCommand = 0x24;
constexpr std::uint8_t kReleaseParameter = 0x21;

void set_good(PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_GOOD;
  Srb->SrbStatus = SRB_STATUS_SUCCESS;
}

// The caller's buffer may be shorter than an answer: only what fits is
// written, so nothing outside [DataBuffer, DataBuffer + DataTransferLength)
// is ever touched.
void copy_answer(PSCSI_REQUEST_BLOCK Srb, const std::uint8_t* answer, std::size_t bytes) {
  if (Srb->DataBuffer == nullptr) return;
  const std::size_t fits = std::min<std::size_t>(bytes, Srb->DataTransferLength);
  std::memcpy(Srb->DataBuffer, answer, fits);
}

void answer_identity(PSCSI_REQUEST_BLOCK Srb) {
  copy_answer(Srb, adapter.identity_block.data(), adapter.identity_block.size());
  set_good(Srb);
}

void store_le32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Without an adapter, or without a transfer mode that works, nothing would
// cross the cable: such a link rates 0, not what timing an empty pass gives.
bool link_measurable() {
  const std::uint8_t result = adapter.identity_block[identity::result];
  return result == identity::result_code::drive_found || result == identity::result_code::no_drive;
}

void answer_throughput(PSCSI_REQUEST_BLOCK Srb) {
  if (link_measurable()) {
    measure_throughput();
  } else {
    adapter.read_speed = 0;
    adapter.write_speed = 0;
  }
  std::array<std::uint8_t, control::throughput_answer_bytes> answer{};
  store_le32(answer.data(), adapter.read_speed);
  store_le32(answer.data() + 4, adapter.write_speed);
  copy_answer(Srb, answer.data(), answer.size());
  set_good(Srb);
}

void answer_cd(PSCSI_REQUEST_BLOCK Srb) {
  switch (Srb->Cdb[control::subfunction_byte]) {
    case control::sub::identity:
      answer_identity(Srb);
      break;
    case control::sub::throughput:
      answer_throughput(Srb);
      break;
    default:
      set_good(Srb);
      break;
  }
}

void answer_media_page(PSCSI_REQUEST_BLOCK Srb) {
  clear_buffers();
  adapter.packet_buffer[0] = kModeSense10;
  adapter.packet_buffer[2] = kMediaPage;
  adapter.packet_buffer[8] = static_cast<std::uint8_t>(control::media_page_bytes);
  adapter.packet_byte_count = control::media_page_bytes;
  if (!ls120_run_packet(Srb, true)) return;
  copy_answer(Srb, adapter.transfer_buffer.data(), control::media_page_bytes);
  set_good(Srb);
}

// The one parameter byte comes from the caller's buffer; a request without
// one sends 00h rather than reading past it.
std::uint8_t caller_parameter(const SCSI_REQUEST_BLOCK& srb) {
  if (srb.DataBuffer == nullptr || srb.DataTransferLength == 0) return 0;
  return *static_cast<const std::uint8_t*>(srb.DataBuffer);
}

bool still_preset_busy(const SCSI_REQUEST_BLOCK& srb) {
  return srb.ScsiStatus == SCSISTAT_BUSY && srb.SrbStatus == SRB_STATUS_BUSY;
}

void answer_release_drive(PSCSI_REQUEST_BLOCK Srb) {
  clear_buffers();
  adapter.packet_buffer[0] = kVendorCommand;
  adapter.packet_buffer[2] = caller_parameter(*Srb);
  adapter.packet_buffer[6] = kReleaseParameter;
  adapter.packet_byte_count = 0;
  // A stage left from an earlier command must not pass for this packet
  // having been delivered when the drive was too busy to take it.
  adapter.packet_stage = stage::start;
  const bool ran = ls120_run_packet(Srb, false);
  // The drive often stays busy while it carries the command out; a packet it
  // took counts as done.
  if (ran || (still_preset_busy(*Srb) && adapter.packet_stage == stage::packet_taken)) {
    adapter.no_device = 1;
    set_good(Srb);
  }
}

void answer_drive_status(PSCSI_REQUEST_BLOCK Srb) {
  const std::uint8_t status = read_task_register(adapter.reg_status);
  if (Srb->DataBuffer != nullptr && Srb->DataTransferLength != 0) {
    auto* out = static_cast<std::uint8_t*>(Srb->DataBuffer);
    if ((status & ata_status::bsy) == 0) *out = control::status_not_busy;
    if (status & ata_status::err) *out = control::status_check;
  }
  set_good(Srb);
}

void answer_soft_reset(PSCSI_REQUEST_BLOCK Srb) {
  read_task_register(adapter.reg_status);
  write_task_register(adapter.reg_status, atapi::soft_reset_command);
  set_good(Srb);
}

// False for the sub-functions this handler leaves to normal processing.
bool answer_ls120(PSCSI_REQUEST_BLOCK Srb) {
  switch (Srb->Cdb[control::subfunction_byte]) {
    case control::sub::identity:
      answer_identity(Srb);
      return true;
    case control::sub::media_page:
      answer_media_page(Srb);
      return true;
    case control::sub::release_drive:
      answer_release_drive(Srb);
      return true;
    case control::sub::drive_status:
      answer_drive_status(Srb);
      return true;
    case control::sub::soft_reset:
      answer_soft_reset(Srb);
      return true;
    case control::sub::resume_drive:
      adapter.no_device = 0;
      set_good(Srb);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_control_command(PSCSI_REQUEST_BLOCK Srb) {
  if (Srb->Function != SRB_FUNCTION_EXECUTE_SCSI || Srb->Cdb[0] != control::opcode) return false;
  // The scanned text ends at its first zero byte or at the end of the CDB,
  // whichever comes first: the matcher gets a terminated copy.
  constexpr std::size_t text_bytes = control::cdb_bytes - control::signature_offset;
  std::array<char, text_bytes + 1> text{};
  std::memcpy(text.data(), &Srb->Cdb[control::signature_offset], text_bytes);
  const bool found = find_token(text.data(), identity::kSignature, kWholeText) != kTokenNotFound;
  std::memcpy(&Srb->Cdb[control::signature_offset], text.data(), text_bytes);
  return found;
}

bool is_fast_write(const SCSI_REQUEST_BLOCK& srb) {
  return srb.Function == SRB_FUNCTION_EXECUTE_SCSI && srb.Cdb[0] == control::opcode &&
         srb.Cdb[control::fast_write_marker_byte] == control::fast_write_marker;
}

void rewrite_fast_write(SCSI_REQUEST_BLOCK& srb) {
  srb.Cdb[0] = control::write10_opcode;
  srb.Cdb[control::fast_write_marker_byte] = 0;
}

bool answer_control_command(ControlHandler handler, PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  if (handler == ControlHandler::cd) {
    answer_cd(Srb);
  } else if (!answer_ls120(Srb)) {
    return false;
  }
  complete_request(DeviceExtension, Srb);
  return true;
}

bool handle_control_command(ControlHandler handler, PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  if (handler == ControlHandler::ls120 && is_fast_write(*Srb)) {
    rewrite_fast_write(*Srb);
    return false;
  }
  if (!is_control_command(Srb)) return false;
  return answer_control_command(handler, DeviceExtension, Srb);
}

}  // namespace ksparide
