// Identification of the drive behind the adapter, run by discovery once the
// drive was reset and selected.
#pragma once

namespace ksparide {

// Asks the selected drive who it is and sets the drive kind (LS-120 or CD,
// recorder flag); true when a drive this driver serves answered.
bool identify_device();

}  // namespace ksparide
