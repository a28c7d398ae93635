// The LS-120 data transfers: READ(10), WRITE(10), WRITE AND VERIFY(10) and
// VERIFY(10). Each runs as a chain of three steps, start (wait for the drive,
// issue the packet), wait (until the drive is ready for the data) and data
// (every block, staged through transfer_buffer), each called once directly
// and then from timer calls while the drive is busy. The chain completes the
// request; a step finding timer_active at 0 does nothing.
#pragma once

#include "driver/interface/miniport.h"

namespace ksparide {

// Preconditions: timer_active = 1, current_srb = the request, timer_countdown = 70.
void ls120_read_start(PVOID DeviceExtension);
void ls120_read_wait(PVOID DeviceExtension);
void ls120_read_data(PVOID DeviceExtension);
void ls120_write_start(PVOID DeviceExtension);
void ls120_write_wait(PVOID DeviceExtension);
void ls120_write_data(PVOID DeviceExtension);

}  // namespace ksparide
