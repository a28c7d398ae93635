// A printer on the cable instead of the adapter: online, paper loaded, never
// busy. It takes whatever the host writes and answers nothing, so nERROR
// stays high whatever STROBE does and the adapter presence test must fail.
#pragma once

#include <cstdint>

#include "sim/parport/parallel_peripheral.h"

namespace sim {

class Printer : public ParallelPeripheral {
 public:
  // As the status register shows them: not busy (bit 7), nACK high (6),
  // paper present (5 low), selected (4), no error (nERROR high, 3).
  static constexpr std::uint8_t kReadyStatus = 0xD8;
  static constexpr std::uint8_t kUndriven = 0xFF;

  void host_data_written(std::uint8_t) override {}
  void host_control_written(std::uint8_t) override {}
  std::uint8_t status_lines() override { return kReadyStatus; }
  std::uint8_t peripheral_data() override { return kUndriven; }
  // A printer knows nothing of EPP: every cycle times out.
  std::optional<std::uint8_t> epp_read_cycle() override { return std::nullopt; }
  bool epp_write_cycle(std::uint8_t) override { return false; }
};

}  // namespace sim
