// The miniport's entry point, its callbacks, and the two steps every request
// handler shares: screening a request and completing it.
#pragma once

#include "driver/interface/miniport.h"

extern "C" ULONG DriverEntry(PVOID Argument1, PVOID Argument2);

namespace ksparide {

BOOLEAN HwInitialize(PVOID DeviceExtension);
BOOLEAN HwStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN HwResetBus(PVOID DeviceExtension, ULONG PathId);
ULONG HwFindAdapter(PVOID DeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                    PPORT_CONFIGURATION_INFORMATION ConfigInfo, BOOLEAN* Again);

// RequestComplete, then NextRequest: the only way a request ends.
void complete_request(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);

// Timer-driven steps ask for their timer call here, never from the port layer
// directly. The port layer keeps one call per adapter, and a call armed for a
// request that a bus reset ended is still out when the next request comes:
// arming another then would be a second call, and letting the stale one run
// its own step would act on the wrong request. So the port layer is always
// given timer_call, which runs the step asked for last; a step asked for
// while an earlier call is out gets its own call when that one comes, so it
// never runs sooner than asked.
void request_timer_call(PVOID DeviceExtension, PHW_TIMER step, ULONG microseconds);
void timer_call(PVOID DeviceExtension);

// The screening every handler applies. Each returns true when it has already
// answered the request (completed it, or in the bus-reset case handed it to
// HwResetBus); the handler then returns at once.
//
// screen_address: another target or logical unit. Handlers may check the
// control command after it and before screen_function.
bool screen_address(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
// screen_function: bus reset, and every Function other than EXECUTE SCSI.
bool screen_function(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
// Both, in that order.
bool screen_request(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);

}  // namespace ksparide
