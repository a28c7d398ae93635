// The port layer calls a miniport, and is called by it, with callee-pops
// (stdcall) calling; the driver is plain C++ with the compiler's default
// convention. This shim sits between the two: the image's entry point, one
// stdcall thunk per callback the driver registers, and the driver's view of
// the port layer's functions forwarding to the imports.
#include <cstdarg>

#include "driver/frame/miniport_entry.h"
#include "driver/interface/miniport.h"

#define KS_STDCALL __attribute__((stdcall))
#define KS_IMPORT __attribute__((dllimport))

extern "C" {
KS_IMPORT ULONG KS_STDCALL ks_import_initialize(PVOID, PVOID, PHW_INITIALIZATION_DATA, PVOID);
KS_IMPORT void ks_import_notification(SCSI_NOTIFICATION_TYPE, PVOID, ...);
KS_IMPORT void KS_STDCALL ks_import_complete_request(PVOID, UCHAR, UCHAR, UCHAR, UCHAR);
KS_IMPORT void KS_STDCALL ks_import_stall_execution(ULONG);
KS_IMPORT SCSI_PHYSICAL_ADDRESS KS_STDCALL ks_import_get_physical_address(PVOID, PSCSI_REQUEST_BLOCK, PVOID,
                                                                          ULONG*);
}

namespace {

// The driver's own routines, as it registered them. One registration, and
// one timer call pending at a time (a new one replaces the old), so one
// record and one timer slot are all the thunks need.
HW_INITIALIZATION_DATA registered;
PHW_TIMER armed_timer;

BOOLEAN KS_STDCALL initialize_thunk(PVOID extension) { return registered.HwInitialize(extension); }
BOOLEAN KS_STDCALL start_io_thunk(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
  return registered.HwStartIo(extension, srb);
}
BOOLEAN KS_STDCALL interrupt_thunk(PVOID extension) { return registered.HwInterrupt(extension); }
ULONG KS_STDCALL find_adapter_thunk(PVOID extension, PVOID context, PVOID bus, PCHAR arguments,
                                    PPORT_CONFIGURATION_INFORMATION config, BOOLEAN* again) {
  return registered.HwFindAdapter(extension, context, bus, arguments, config, again);
}
BOOLEAN KS_STDCALL reset_bus_thunk(PVOID extension, ULONG path) { return registered.HwResetBus(extension, path); }
void KS_STDCALL dma_started_thunk(PVOID extension) { registered.HwDmaStarted(extension); }
BOOLEAN KS_STDCALL adapter_state_thunk(PVOID extension, PVOID context, BOOLEAN save) {
  return registered.HwAdapterState(extension, context, save);
}
void KS_STDCALL timer_thunk(PVOID extension) { armed_timer(extension); }

// A registered routine's thunk, or null where the driver registered none.
template <typename Thunk, typename Routine>
Thunk* thunk_for(Routine routine, Thunk* thunk) {
  return routine != nullptr ? thunk : nullptr;
}

}  // namespace

// The image's entry point: the loader calls it as it calls every driver.
extern "C" ULONG KS_STDCALL ksparide_entry(PVOID argument1, PVOID argument2) {
  return DriverEntry(argument1, argument2);
}

extern "C" {

ULONG ScsiPortInitialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData,
                         PVOID HwContext) {
  if (HwInitializationData == nullptr) return ks_import_initialize(Argument1, Argument2, nullptr, HwContext);
  registered = *HwInitializationData;
  HW_INITIALIZATION_DATA forwarded = registered;
  auto* as_initialize = reinterpret_cast<PHW_INITIALIZE>(thunk_for(registered.HwInitialize, &initialize_thunk));
  forwarded.HwInitialize = as_initialize;
  forwarded.HwStartIo = reinterpret_cast<PHW_STARTIO>(thunk_for(registered.HwStartIo, &start_io_thunk));
  forwarded.HwInterrupt = reinterpret_cast<PHW_INTERRUPT>(thunk_for(registered.HwInterrupt, &interrupt_thunk));
  forwarded.HwFindAdapter =
      reinterpret_cast<PHW_FIND_ADAPTER>(thunk_for(registered.HwFindAdapter, &find_adapter_thunk));
  forwarded.HwResetBus = reinterpret_cast<PHW_RESET_BUS>(thunk_for(registered.HwResetBus, &reset_bus_thunk));
  forwarded.HwDmaStarted =
      reinterpret_cast<PHW_DMA_STARTED>(thunk_for(registered.HwDmaStarted, &dma_started_thunk));
  forwarded.HwAdapterState =
      reinterpret_cast<PHW_ADAPTER_STATE>(thunk_for(registered.HwAdapterState, &adapter_state_thunk));
  return ks_import_initialize(Argument1, Argument2, &forwarded, HwContext);
}

void ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...) {
  va_list arguments;
  va_start(arguments, HwDeviceExtension);
  switch (NotificationType) {
    case RequestComplete:
      ks_import_notification(NotificationType, HwDeviceExtension, va_arg(arguments, PSCSI_REQUEST_BLOCK));
      break;
    case RequestTimerCall: {
      armed_timer = va_arg(arguments, PHW_TIMER);
      const ULONG microseconds = va_arg(arguments, ULONG);
      const auto thunk = reinterpret_cast<PHW_TIMER>(thunk_for(armed_timer, &timer_thunk));
      ks_import_notification(NotificationType, HwDeviceExtension, thunk, microseconds);
      break;
    }
    default:
      ks_import_notification(NotificationType, HwDeviceExtension);
      break;
  }
  va_end(arguments);
}

void ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus) {
  ks_import_complete_request(HwDeviceExtension, PathId, TargetId, Lun, SrbStatus);
}

void ScsiPortStallExecution(ULONG Delay) { ks_import_stall_execution(Delay); }

SCSI_PHYSICAL_ADDRESS ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                 PVOID VirtualAddress, ULONG* Length) {
  return ks_import_get_physical_address(HwDeviceExtension, Srb, VirtualAddress, Length);
}

}  // extern "C"
