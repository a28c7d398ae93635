// The CD data transfers: READ(10), READ CD, WRITE(10) and WRITE(12) move
// their data straight between the drive and the caller's buffer. Each issues
// its own PACKET command and hands the request to a data-phase routine that
// runs at once and, while the drive is busy, again from timer calls; the
// data-phase routine completes the request.
#pragma once

#include "driver/interface/miniport.h"

namespace ksparide {

// READ(10), sent to the drive as READ(12). True: the packet went out and the
// request is pending or already completed. False: the packet could not be
// issued; the caller completes the request with its default BUSY/BUSY.
bool start_read(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension);

// WRITE(10) and WRITE(12) (CDB bytes 0 to 9). Same result as start_read.
bool start_write(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension);

// READ CD, one block per DRQ. Completes the request itself with CHECK
// CONDITION when the packet cannot be issued.
void start_read_cd(PSCSI_REQUEST_BLOCK Srb, PVOID DeviceExtension);

// The data-phase routines: run directly after the packet, then as timer
// routines while the drive stays busy. Each does nothing once timer_active
// is 0 (a bus reset has ended the request).
void read_data_phase(PVOID DeviceExtension);
void write_data_phase(PVOID DeviceExtension);

}  // namespace ksparide
