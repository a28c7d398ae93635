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

struct Rates {
  std::uint32_t read = 0;
  std::uint32_t write = 0;
};

Rates measured_rates(const sim::MachineConfig& config) {
  sim::Machine machine(config);
  machine.port_layer.set_breach_hook([](const std::string& breach) { ADD_FAILURE() << "verifier: " << breach; });
  EXPECT_EQ(sim::boot_driver(machine).result, 0u);
  const std::vector<std::uint8_t> rates = sim::control_command(machine, 0x77, 8);
  if (rates.size() != 8) {
    ADD_FAILURE() << "the control command returned " << rates.size() << " bytes";
    return {};
  }
  return {le32(rates, 0), le32(rates, 4)};
}

// Where an EPP access costs a fixed bus cycle besides its bytes, the modes
// that read and write 32 bits at a time (EPPF on the SMC chip) move data
// faster than plain EPP's 8-bit reads; where it costs only its bytes, the two
// are as fast as each other.
TEST(ThroughputScenario, WideEppAccessesAreCheaperPerByteWhereTheBusCycleCosts) {
  constexpr sim::AccessCost kBusCycleFirst{1500, 500};
  sim::MachineConfig narrow = *sim::builtin_machine("ecp");
  sim::MachineConfig wide = *sim::builtin_machine("smc");
  const Rates narrow_by_bytes = measured_rates(narrow);
  const Rates wide_by_bytes = measured_rates(wide);
  EXPECT_EQ(narrow_by_bytes.read, wide_by_bytes.read);
  EXPECT_EQ(narrow_by_bytes.write, wide_by_bytes.write);

  narrow.epp_cycle = kBusCycleFirst;
  wide.epp_cycle = kBusCycleFirst;
  const Rates narrow_by_cycles = measured_rates(narrow);
  const Rates wide_by_cycles = measured_rates(wide);
  // 2000 ns a byte against 3500 ns for four: about 488 against 1116 KiB/s.
  EXPECT_NEAR(narrow_by_cycles.read, 488, 10);
  EXPECT_NEAR(wide_by_cycles.read, 1116, 25);
  EXPECT_NEAR(wide_by_cycles.write, 1116, 25);
  EXPECT_LT(narrow_by_cycles.read, narrow_by_bytes.read);
}

}  // namespace
