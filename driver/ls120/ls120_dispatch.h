// The LS-120 request handler.
#pragma once

#include "driver/interface/miniport.h"

namespace ksparide {

// Serves one request from HwStartIo when identification found an LS-120
// drive; always TRUE. The request is completed before it returns, or left to
// a timer-driven transfer that completes it.
BOOLEAN ls120_dispatch(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);

}  // namespace ksparide
