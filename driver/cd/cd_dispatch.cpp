#include "driver/cd/cd_dispatch.h"

#include "driver/control/control_command.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"

namespace ksparide {

BOOLEAN cd_dispatch(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  if (screen_address(DeviceExtension, Srb)) return TRUE;
  // The control command works also when no drive was found.
  if (handle_control_command(ControlHandler::cd, DeviceExtension, Srb)) return TRUE;
  adapter.command_class = 0;
  if (screen_function(DeviceExtension, Srb)) return TRUE;

  // No command is translated for the drive yet.
  Srb->ScsiStatus = SCSISTAT_GOOD;
  Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
  complete_request(DeviceExtension, Srb);
  return TRUE;
}

}  // namespace ksparide
