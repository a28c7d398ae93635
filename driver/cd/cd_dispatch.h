// The CD-ROM and CD recorder request handler.
#pragma once

#include "driver/interface/miniport.h"

namespace ksparide {

// Serves one request from HwStartIo; always TRUE. The request is completed
// before it returns, or left to a timer-driven routine that completes it.
BOOLEAN cd_dispatch(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);

}  // namespace ksparide
