// The throughput measurement of the control command on a slow link, as the
// configuration program would ask for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/boot.h"
#include "sim/machine/machine.h"

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | data[at + 3] << 24);
}

// On a slow adapter in nibble mode an 8 KiB read pass outlasts the timer's
// 16-bit count (about 55 ms): the wrapped count once made the link look six
// times faster than it is. Such a pass is rated 0; a write pass that fits the
// count keeps its figure.
TEST(ThroughputScenario, SlowLinkIsNeverRatedFasterThanItIs) {
  sim::MachineConfig config = *sim::builtin_machine("spp");
  config.adapter_settle_ns = sim::kSlowAdapterSettle;
  sim::Machine machine(config);
  machine.port_layer.set_breach_hook([](const std::string& breach) { ADD_FAILURE() << "verifier: " << breach; });
  ASSERT_EQ(sim::boot_driver(machine).result, 0u);

  const std::vector<std::uint8_t> rates = sim::control_command(machine, 0x77, 8);
  ASSERT_EQ(rates.size(), 8u);
  EXPECT_EQ(le32(rates, 0), 0u) << "read passes wrap the counter";
  // Programmed writes cost three port accesses a byte and more at this
  // timing: well under 333 KiB/s, and not 0 since these passes fit the count.
  EXPECT_GT(le32(rates, 4), 0u);
  EXPECT_LT(le32(rates, 4), 333u);
}

}  // namespace
