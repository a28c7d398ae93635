// Host-time cost of the simulated printer port and adapter: the machine runs
// whole mode detections (hundreds of thousands of port accesses) per test,
// so each access must stay cheap.
#include <benchmark/benchmark.h>

#include "sim/adapter/adapter.h"
#include "sim/bus/io_bus.h"
#include "sim/drives/task_file_stub.h"
#include "sim/parport/printer_port.h"

namespace {

constexpr std::uint16_t kBase = 0x378;
constexpr std::size_t kBlockBytes = 2048;

// Members are constructed in declaration order, so clock exists before bus and adapter take it.
// The chip is installed at 0x378, so bus accesses there reach the adapter through the chip.
struct Machine {
  Machine() : bus(clock), chip({.kind = sim::PortKind::epp}), adapter(clock, &drive, {.settle_ns = 2000}) {
    chip.attach(&adapter);
    chip.install(bus, kBase);
  }
  // The control register sits at base + 2.
  void control(std::uint8_t value) { bus.write(kBase + 2, 1, value); }
  void address_cycle(std::uint8_t code) {
    control(0x04);
    control(0x04);
    bus.write(kBase, 1, code);
    control(0x0C);
    control(0x0E);
    control(0x0E);
    control(0x0C);
    control(0x04);
  }
  sim::Clock clock;
  sim::IoBus bus;
  sim::PrinterPortChip chip;
  sim::TaskFileStub drive;
  sim::Adapter adapter;
};

void NibbleTestPatternBlock(benchmark::State& state) {
  Machine machine;
  std::uint8_t sink = 0;
  for (auto _ : state) {
    machine.address_cycle(0x10);
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
      machine.control(0x06);
      const auto low = machine.bus.read(kBase + 1, 1);
      machine.control(0x04);
      const auto high = machine.bus.read(kBase + 1, 1);
      // The wanted nibble sits in the upper four bits of each status read. For example, low 0xA0
      // and high 0x50 give 0x5A.
      sink ^= static_cast<std::uint8_t>((high & 0xF0) | (low >> 4));
    }
    machine.address_cycle(0x20);
  }
  // Keeps the assembled bytes live so the reads are not optimised away.
  benchmark::DoNotOptimize(sink);
  // kIsRate divides the bus's total access count by the benchmark's elapsed time.
  state.counters["accesses/s"] =
      benchmark::Counter(static_cast<double>(machine.bus.access_count()), benchmark::Counter::kIsRate);
}
BENCHMARK(NibbleTestPatternBlock);

void EppTestPatternBlock(benchmark::State& state) {
  Machine machine;
  std::uint32_t sink = 0;
  for (auto _ : state) {
    machine.address_cycle(0x90);
    // Control bit 0x20 turns the data lines to input for the reads; 0x04 turns them back
    // afterwards.
    machine.control(0x24);
    // 4-byte reads at base + 4: 2048 / 4 = 512 accesses per block.
    for (std::size_t i = 0; i < kBlockBytes / 4; ++i) sink ^= machine.bus.read(kBase + 4, 4);
    machine.control(0x04);
    machine.address_cycle(0x20);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["accesses/s"] =
      benchmark::Counter(static_cast<double>(machine.bus.access_count()), benchmark::Counter::kIsRate);
}
BENCHMARK(EppTestPatternBlock);

}  // namespace
