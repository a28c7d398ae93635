// The system's ASPI layer and clock as the driver query uses them.
#pragma once

#include "tools/common/driver_query.h"

namespace ks::tools {

const AspiAccess& system_aspi();

}  // namespace ks::tools
