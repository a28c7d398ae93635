#include "tools/common/aspi_access.h"

#include <windows.h>

#include "tools/common/aspi32.h"

namespace ks::tools {
namespace {

unsigned long send(void* request) { return SendASPI32Command(request); }

// Whole seconds of the tick count: it keeps counting over midnight, where
// the time of day would jump back and a wait would never end.
unsigned long seconds() { return GetTickCount() / 1000; }

// Lets the ASPI layer's own thread complete the request.
void pause() { Sleep(0); }

constexpr AspiAccess kSystemAspi{send, seconds, pause};

}  // namespace

const AspiAccess& system_aspi() { return kSystemAspi; }

}  // namespace ks::tools
