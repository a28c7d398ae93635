// The speed test's verdict: which CD recording speed the measured write rate
// allows, as the two lines of the speed result dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/common/language.h"

namespace ks::ksconfig {

inline constexpr std::size_t kSpeedLineCapacity = 256;

// n = (write_rate + 40) / 300, truncated; write_rate in KiB/s. Single speed
// writes 150 KiB/s, so n counts the doubled single speeds the port sustains
// with a little tolerance.
std::uint32_t speed_factor(std::uint32_t write_rate);

struct SpeedLines {
  char first[kSpeedLineCapacity];
  char second[kSpeedLineCapacity];
};

// n >= 1: text 67, then text 68, n and text 69 run together; n = 0: the
// warning of texts 70 and 71.
SpeedLines speed_result_lines(std::uint32_t write_rate, tools::Language language);

}  // namespace ks::ksconfig
