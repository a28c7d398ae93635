// The seek gate both drive kinds keep before a command that moves the head.
#pragma once

namespace ksparide {

// True when the next command may be sent: a SEEK that the drive has not yet
// shown complete (DSC) is waited for. Clears seek_pending and status_accumulator.
bool seek_gate();

}  // namespace ksparide
