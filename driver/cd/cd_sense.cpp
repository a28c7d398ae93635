// REQUEST SENSE as the CD handler passes it on, and the recovery from a
// drive that stays busy before a command.
#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

namespace sense_byte {
constexpr std::size_t key = 2;
constexpr std::size_t asc = 12;
constexpr std::size_t ascq = 13;
}  // namespace sense_byte

constexpr std::uint8_t kIncorrectLength = 0x20;  // ILI, beside the sense key
constexpr std::uint8_t kCannotReadMedium = 0x30;
constexpr std::uint8_t kIncompatibleFormat = 0x02;
constexpr std::uint8_t kIllegalModeForTrack = 0x64;

constexpr std::size_t kAllocationByte = 4;

// After a busy drive the port layer retries; this leaves the drive a little
// time before it does.
constexpr ULONG kBusyBackoffUs = 20'000;

}  // namespace

void correct_sense(std::uint8_t* sense) {
  // The system is not shown ILI: the request's length is what counts.
  sense[sense_byte::key] &= static_cast<std::uint8_t>(~kIncorrectLength);
  // Drives call a data read from an audio track "incompatible format"; the
  // system expects "illegal mode for this track".
  if (sense[sense_byte::asc] == kCannotReadMedium && sense[sense_byte::ascq] == kIncompatibleFormat) {
    sense[sense_byte::asc] = kIllegalModeForTrack;
    sense[sense_byte::ascq] = 0;
  }
}

Outcome request_sense(CdRequest& request) {
  PSCSI_REQUEST_BLOCK Srb = request.Srb;
  const std::uint8_t allocation = Srb->Cdb[kAllocationByte];
  clear_buffers();
  adapter.packet_buffer[0] = cd_op::request_sense;
  adapter.packet_buffer[kAllocationByte] = allocation;
  adapter.packet_byte_count = allocation;
  if (!send_packet(request, true)) return Outcome::complete;

  correct_sense(adapter.transfer_buffer.data());
  // The allocation length may exceed the caller's buffer; copy_to_caller
  // stops at DataTransferLength.
  copy_to_caller(Srb, 0, adapter.transfer_buffer.data(), allocation);
  set_good(Srb);
  return Outcome::complete;
}

void recover_busy_drive() {
  // A drive stuck in BSY may be held there by the adapter. Resetting the
  // adapter resets the drive too, so it is tried once, only early after
  // start-up (before the eleventh TEST UNIT READY), and never again.
  if (adapter.cd_probe_count != probe_count::disarmed) {
    adapter.cd_probe_count = probe_count::disarmed;
    reset_adapter();
  }
  adapter.status_accumulator |= read_task_register(adapter.reg_status);
  ScsiPortStallExecution(kBusyBackoffUs);
}

}  // namespace ksparide
