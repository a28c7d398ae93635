/*
 * Turns a measured write rate into the speed verdict. speed_factor gives the step count, and
 * speed_result_lines uses it to pick either the two warning texts or a fixed first line plus a
 * second line built from two texts around the number.
 */
#include "tools/ksconfig/speed_result.h"

#include "tools/common/text_builder.h"
#include "tools/ksconfig/texts.h"

namespace ks::ksconfig {
namespace {

constexpr std::uint64_t kRateTolerance = 40;
constexpr std::uint64_t kRatePerSpeedStep = 300;

}  // namespace

std::uint32_t speed_factor(std::uint32_t write_rate) {
  // Widened so that a rate near 4 GiB/s cannot wrap round to "too slow".
  return static_cast<std::uint32_t>((std::uint64_t{write_rate} + kRateTolerance) / kRatePerSpeedStep);
}

SpeedLines speed_result_lines(std::uint32_t write_rate, tools::Language language) {
  SpeedLines lines{};
  const std::uint32_t n = speed_factor(write_rate);
  // Any rate below 260 gives 0 and shows only the warning texts.
  if (n == 0) {
    tools::copy_text(lines.first, kSpeedLineCapacity, text(text_number::kSpeedWarning1, language));
    tools::copy_text(lines.second, kSpeedLineCapacity, text(text_number::kSpeedWarning2, language));
    return lines;
  }
  tools::copy_text(lines.first, kSpeedLineCapacity, text(text_number::kSpeedPossible, language));
  tools::TextBuilder<kSpeedLineCapacity> second;
  // For 560, (560 + 40) / 300 = 2, and the English pieces join to "at 2 speeds with your
  // configuration.", with no spaces added between them.
  second.append(text(text_number::kSpeedAt, language)).append_decimal(n).append(text(text_number::kSpeedTimes, language));
  tools::copy_text(lines.second, kSpeedLineCapacity, second.c_str());
  return lines;
}

}  // namespace ks::ksconfig
