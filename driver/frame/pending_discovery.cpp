// Stand-in until drive identification exists: it answers "no drive", so
// discovery stops after selecting the drive.
#include "driver/atapi/identify.h"

namespace ksparide {

bool identify_device() { return false; }

}  // namespace ksparide
