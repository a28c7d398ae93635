#include "driver/atapi/packet_engine.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

// A drive still busy before the packet gets this long before the port layer
// retries the request.
constexpr ULONG kBusyBackoffUs = 20'000;

void mark_drive_error(PSCSI_REQUEST_BLOCK Srb) {
  if (adapter.packet_fail_code == fail_code::drive_error) {
    Srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    Srb->SrbStatus = SRB_STATUS_ERROR;
  }
}

}  // namespace

bool ls120_run_packet(PSCSI_REQUEST_BLOCK Srb, bool expect_data) {
  if (!wait_status(condition(phase::bsy, 0), limit(exit_mode::never, 80))) {
    adapter.status_accumulator |= read_task_register(adapter.reg_status);
    ScsiPortStallExecution(kBusyBackoffUs);
    return false;
  }
  if (!issue_packet()) {
    mark_drive_error(Srb);
    return false;
  }
  if (!expect_data) return true;

  if (!wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, 80))) return false;
  // The byte count is read once before the data phase; read_packet_data
  // reads it again per block.
  read_task_register(adapter.reg_byte_count_low);
  read_task_register(adapter.reg_byte_count_high);
  if (!read_packet_data()) {
    mark_drive_error(Srb);
    return false;
  }
  return true;
}

}  // namespace ksparide
