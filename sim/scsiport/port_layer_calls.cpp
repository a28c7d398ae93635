// The port layer's and the VMM's entry points as the driver calls them; each
// goes to the current sim::PortLayer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/interface/miniport.h"
#include "driver/interface/vmm.h"
#include "sim/scsiport/port_layer.h"

namespace {

// The extern "C" services carry no port layer argument, so each reaches the instance
// PortLayer::current() returns; with none in place the process stops with a message instead of
// dereferencing null.
sim::PortLayer& layer() {
  sim::PortLayer* current = sim::PortLayer::current();
  if (current == nullptr) {
    std::fputs("simulated PC: the driver called the port layer with none in place\n", stderr);
    std::abort();
  }
  return *current;
}

}  // namespace

extern "C" {

ULONG ScsiPortInitialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData,
                         PVOID HwContext) {
  return layer().initialize(Argument1, Argument2, HwInitializationData, HwContext);
}

// Which extra arguments follow HwDeviceExtension depends on NotificationType: one request block
// for RequestComplete, none for NextRequest, and a timer routine then a ULONG count of
// microseconds for RequestTimerCall; each va_arg must read the type and order the driver passed.
void ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...) {
  va_list arguments;
  va_start(arguments, HwDeviceExtension);
  switch (NotificationType) {
    case RequestComplete:
      layer().notify_complete(HwDeviceExtension, va_arg(arguments, PSCSI_REQUEST_BLOCK));
      break;
    case NextRequest:
      layer().notify_next_request(HwDeviceExtension);
      break;
    case RequestTimerCall: {
      const PHW_TIMER routine = va_arg(arguments, PHW_TIMER);
      const ULONG microseconds = va_arg(arguments, ULONG);
      layer().notify_timer(HwDeviceExtension, routine, microseconds);
      break;
    }
    default:
      // Any other notification type reads no extra argument and is handed on to be recorded as
      // unexpected.
      layer().unexpected_notification(NotificationType);
      break;
  }
  va_end(arguments);
}

void ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus) {
  layer().complete_all(HwDeviceExtension, PathId, TargetId, Lun, SrbStatus);
}

void ScsiPortStallExecution(ULONG Delay) { layer().stall(Delay); }

SCSI_PHYSICAL_ADDRESS ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                 PVOID VirtualAddress, ULONG* Length) {
  return layer().physical_address(HwDeviceExtension, Srb, VirtualAddress, Length);
}

}  // extern "C"

namespace vmm {

// The VMM service goes to the same current port layer, whose options decide whether the returned
// window is a separate guarded one or lies inside the buffer.
void* MapPhysToLinear(std::uint32_t physical, std::uint32_t length, std::uint32_t flags) {
  return layer().map_phys_to_linear(physical, length, flags);
}

}  // namespace vmm
