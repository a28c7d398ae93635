#include "driver/ls120/ls120_dispatch.h"

#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kLs120CommandClass = 3;

}  // namespace

BOOLEAN ls120_dispatch(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  // A new request ends any timer-driven transfer that was still armed.
  adapter.timer_active = 0;
  adapter.command_class = kLs120CommandClass;
  if (screen_address(DeviceExtension, Srb)) return TRUE;
  if (screen_function(DeviceExtension, Srb)) return TRUE;

  // No command is translated for the drive yet.
  Srb->ScsiStatus = SCSISTAT_GOOD;
  Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
  complete_request(DeviceExtension, Srb);
  return TRUE;
}

}  // namespace ksparide
