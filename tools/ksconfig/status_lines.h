// The three status lines of the main dialog: what the driver's identity block
// says, or why there is none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/common/language.h"

namespace ks::ksconfig {

inline constexpr std::size_t kLineCapacity = 256;

struct StatusLines {
  char line1[kLineCapacity];
  char line2[kLineCapacity];
  char line3[kLineCapacity];
};

// The driver file named in line 1: the LS-120 driver only when the flags are
// exactly 02h (the driver always sets 80h, so its own blocks never show it).
const char* driver_file_name(std::uint8_t drive_flags);

// The text number naming transfer-mode number `mode_number`, or -1 for a
// number the map does not hold.
int mode_name_text(std::uint16_t mode_number);

// `identity` is the driver's block, or null when no driver answered;
// `messages_off` says the stored settings hold FA.
StatusLines build_status_lines(const std::uint8_t* identity, bool messages_off, tools::Language language);

}  // namespace ks::ksconfig
