// The CD data transfers: READ(10), READ CD, WRITE(10) and WRITE(12) move their
// data straight between the drive and the caller's buffer, in the drive's own
// blocks, continuing in timer calls while the drive is busy.
#pragma once

#include "driver/interface/miniport.h"

namespace ksparide {

// READ(10), sent as READ(12). True when the packet went out and the request
// is pending (or already completed by the data phase); false when the packet
// could not be issued: cd_dispatch then completes the request with its
// default BUSY/BUSY.
bool start_read(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension);
// WRITE(10) and WRITE(12); the same contract as start_read.
bool start_write(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension);
// READ CD; completes the request by itself in every case.
void start_read_cd(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension);

}  // namespace ksparide
