// The CD handler's packet runner and the helpers of its command routines.
#include <algorithm>

#include "driver/atapi/packet_engine.h"
#include "driver/cd/cd_commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kWaitPolls = 80;
// A PLAY AUDIO that the drive did not finish taking in time is playing all
// the same; it gets this long before it is reported done.
constexpr ULONG kPlayAudioGraceUs = 100'000;

bool wait_not_busy() { return static_cast<bool>(wait_status(condition(phase::bsy, 0), limit(exit_mode::never, kWaitPolls))); }

bool wait_data_request() {
  return static_cast<bool>(
      wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, kWaitPolls)));
}

void set_check_condition(PSCSI_REQUEST_BLOCK Srb) {
  Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
  Srb->SrbStatus = SRB_STATUS_ERROR;
}

bool is_play_audio(std::uint8_t opcode) { return opcode == cd_op::play_audio10 || opcode == cd_op::play_audio_msf; }

}  // namespace

// False leaves the status as run_packet set it: CHECK CONDITION after a drive error, otherwise
// untouched. A PLAY AUDIO the drive did not take in time is still reported good and returns true.
bool run_packet(PSCSI_REQUEST_BLOCK Srb, bool data_in) {
  // A drive still busy before the command goes to recover_busy_drive, and the packet is never
  // issued.
  if (!wait_not_busy()) {
    recover_busy_drive();
    return false;
  }
  if (!issue_packet()) {
    if (adapter.packet_fail_code == fail_code::drive_error) {
      set_check_condition(Srb);
      return false;
    }
    if (is_play_audio(adapter.packet_buffer[0])) {
      ScsiPortStallExecution(kPlayAudioGraceUs);
      set_good(Srb);
      return true;
    }
    return false;
  }
  if (!data_in) return true;

  if (!wait_data_request()) return false;
  // Reading Status acknowledges the drive's pending interrupt; the value itself is discarded.
  read_task_register(adapter.reg_status);
  if (read_packet_data()) return true;
  if (adapter.packet_fail_code == fail_code::drive_error) set_check_condition(Srb);
  return false;
}

bool send_packet(const CdRequest& request, bool data_in) {
  // A gated request whose seek_gate fails sends nothing and returns false.
  if (request.gated && !seek_gate()) return false;
  return run_packet(request.Srb, data_in);
}

// last is inclusive: copy_cdb(srb, 0, 8) copies the nine bytes 0 through 8 to the same places in
// packet_buffer.
void copy_cdb(const SCSI_REQUEST_BLOCK& srb, std::size_t first, std::size_t last) {
  std::copy(srb.Cdb + first, srb.Cdb + last + 1, adapter.packet_buffer.begin() + static_cast<std::ptrdiff_t>(first));
}

// Big-endian bytes 7 and 8: 01h 20h gives 288.
std::uint16_t cdb_allocation(const SCSI_REQUEST_BLOCK& srb) {
  return static_cast<std::uint16_t>(srb.Cdb[7] << 8 | srb.Cdb[8]);
}

// On failure the request keeps whatever status send_packet left.
Outcome run_without_data(CdRequest& request) {
  adapter.packet_byte_count = 0;
  if (send_packet(request, false)) set_good(request.Srb);
  return Outcome::complete;
}

}  // namespace ksparide
