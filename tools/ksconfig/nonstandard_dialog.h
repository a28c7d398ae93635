// The non-standard mode dialog (template 132): which of the four special EPP
// modes the user picked, 1 to 4, or 0 for none (Cancel, or OK without a pick).
#pragma once

#include <windows.h>

#include "tools/common/language.h"

namespace ks::ksconfig {

int run_nonstandard_dialog(HINSTANCE instance, HWND owner, tools::Language language);

}  // namespace ks::ksconfig
