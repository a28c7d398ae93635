#include "driver/ls120/ls120_dispatch.h"

#include "driver/atapi/packet_engine.h"
#include "driver/control/control_command.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr std::uint8_t kLs120CommandClass = 3;
constexpr std::uint8_t kDriveBit = 0x10;

// Selects the drive, its interrupt off, and presets BUSY/BUSY: a request
// that cannot reach the drive in time is retried by the port layer.
void prepare_drive(PSCSI_REQUEST_BLOCK Srb) {
  const std::uint8_t select = read_task_register(adapter.reg_drive_select);
  write_task_register(adapter.reg_drive_select, static_cast<std::uint8_t>((select & ~kDriveBit) | adapter.drive_bit));
  write_task_register(adapter.reg_device_control, atapi::device_control_irq_off);
  write_task_register(adapter.reg_features, 0);
  Srb->ScsiStatus = SCSISTAT_BUSY;
  Srb->SrbStatus = SRB_STATUS_BUSY;
}

}  // namespace

BOOLEAN ls120_dispatch(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb) {
  // A new request ends any timer-driven transfer that was still armed.
  adapter.timer_active = 0;
  adapter.command_class = kLs120CommandClass;
  if (screen_address(DeviceExtension, Srb)) return TRUE;
  prepare_drive(Srb);
  // A fast write comes back rewritten as WRITE(10) and goes on below.
  if (handle_control_command(ControlHandler::ls120, DeviceExtension, Srb)) return TRUE;
  if (screen_function(DeviceExtension, Srb)) return TRUE;

  // No command is translated for the drive yet.
  Srb->ScsiStatus = SCSISTAT_GOOD;
  Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
  complete_request(DeviceExtension, Srb);
  return TRUE;
}

}  // namespace ksparide
