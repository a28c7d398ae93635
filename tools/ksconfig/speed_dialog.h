// The speed result dialog (template 136): the recording speed the measured
// write rate allows.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tools/common/language.h"

namespace ks::ksconfig {

void run_speed_dialog(HINSTANCE instance, HWND owner, tools::Language language, std::uint32_t write_rate);

}  // namespace ks::ksconfig
