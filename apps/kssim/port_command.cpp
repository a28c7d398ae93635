// kssim port: the driver's transport on the bench. A printer port of the
// chosen kind with the adapter (and a CD-ROM drive) on it; the command runs
// the driver's own register or block routines and shows what crossed the port.
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"
#include "machine_options.h"
#include "sim/machine/machine.h"

namespace kssim {
namespace {

constexpr unsigned kMaxBlockBytes = 65534;  // the block routines count bytes in 16 bits

struct PortSettings {
  std::string port = "378";
  std::string chip = "ecp";
  std::string timing = "0000";
  bool trace = false;
};

struct Bench {
  std::unique_ptr<sim::Machine> machine;
  sim::AccessRecorder recorder;
};

Bench make_bench(const PortSettings& settings) {
  sim::MachineConfig config = *sim::builtin_machine("default");
  const auto chip = sim::chip_kind_from(settings.chip);
  if (!chip) throw UsageError("unknown chip kind \"" + settings.chip + "\" (spp, ps2, epp, ecp, farpoint, compaq, smc, ns)");
  config.chip = *chip;
  config.adapter_port = sim::printer_port_from(settings.port);
  if (!config.adapter_port) throw UsageError("bad port \"" + settings.port + "\" (378, 278 or 3BC)");
  const auto timing = static_cast<std::uint16_t>(parse_hex_argument(settings.timing, 0xFFFF, "timing word"));

  Bench bench;
  bench.machine = std::make_unique<sim::Machine>(config);
  ksparide::reload_image();
  bench.machine->attach_to_driver();
  ksparide::set_port_base(*config.adapter_port);
  ksparide::set_timing(timing);
  if (settings.trace) bench.machine->bus.set_recorder(&bench.recorder);
  return bench;
}

void print_trace(const Bench& bench) {
  for (const sim::Access& access : bench.recorder.accesses()) std::puts(sim::format_access(access).c_str());
}

}  // namespace

void add_port_command(CLI::App& app) {
  auto settings = std::make_shared<PortSettings>();
  CLI::App* port = app.add_subcommand("port", "drive the adapter through the driver's transport routines");
  port->add_option("--port", settings->port, "printer-port base: 378, 278 or 3BC")->capture_default_str();
  port->add_option("--chip", settings->chip, "chip kind: spp ps2 epp ecp farpoint compaq smc ns")->capture_default_str();
  port->add_option("--timing", settings->timing, "timing word HHHH (write timing high byte, read timing low)")
      ->capture_default_str();
  port->add_flag("--trace", settings->trace, "print every port access first (W 37A 04 / R 379 70)");
  port->require_subcommand(1);
  // "kssim port read-register 177 --trace" as well as "kssim port --trace read-register 177".
  port->fallthrough();

  auto selector = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  CLI::App* write = port->add_subcommand("write-register", "write VAL to task-file register SEL (both hex)");
  write->add_option("SEL", *selector, "register selector, e.g. 176")->required();
  write->add_option("VAL", *value, "value, e.g. 5A")->required();
  write->callback([settings, selector, value] {
    const auto sel = static_cast<std::uint16_t>(parse_hex_argument(*selector, 0xFFFF, "selector"));
    const auto val = static_cast<std::uint8_t>(parse_hex_argument(*value, 0xFF, "value"));
    if (ksparide::register_code(sel) == 0) throw UsageError("selector " + *selector + " names no task-file register (171-177, 376)");
    Bench bench = make_bench(*settings);
    ksparide::write_task_register(sel, val);
    print_trace(bench);
  });

  CLI::App* read = port->add_subcommand("read-register", "read task-file register SEL (hex) and print its value");
  read->add_option("SEL", *selector, "register selector, e.g. 177")->required();
  read->callback([settings, selector] {
    const auto sel = static_cast<std::uint16_t>(parse_hex_argument(*selector, 0xFFFF, "selector"));
    if (ksparide::register_code(sel) == 0) throw UsageError("selector " + *selector + " names no task-file register (171-177, 376)");
    Bench bench = make_bench(*settings);
    const std::uint8_t result = ksparide::read_task_register(sel);
    print_trace(bench);
    std::printf("value: %02X\n", result);
  });

  auto mode = std::make_shared<unsigned>(0);
  auto bytes = std::make_shared<unsigned>(0);
  CLI::App* test = port->add_subcommand("read-test", "read the adapter's counting test pattern in a transfer mode");
  test->add_option("--mode", *mode, "transfer mode code: an even number 0..20")->required();
  test->add_option("BYTES", *bytes, "bytes to read: even, 2..65534")->required();
  test->callback([settings, mode, bytes] {
    if (*mode > 20 || *mode % 2 != 0) throw UsageError("mode must be an even number from 0 to 20");
    if (*bytes < 2 || *bytes > kMaxBlockBytes || *bytes % 2 != 0) throw UsageError("BYTES must be even, from 2 to 65534");
    Bench bench = make_bench(*settings);
    ksparide::select_test_mode(static_cast<std::uint8_t>(*mode));
    std::vector<std::uint8_t> buffer(*bytes);
    sim::Machine& machine = *bench.machine;
    const std::uint64_t accesses_before = machine.bus.access_count();
    const sim::Nanoseconds time_before = machine.clock.now();
    ksparide::read_data_block(static_cast<std::uint16_t>(*bytes / 2), ksparide::adapter.reg_data, buffer.data());
    const std::uint64_t accesses = machine.bus.access_count() - accesses_before;
    const sim::Nanoseconds elapsed = machine.clock.now() - time_before;
    unsigned errors = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) errors += buffer[i] != static_cast<std::uint8_t>(i);
    print_trace(bench);
    std::printf("errors: %u\naccesses: %llu\nvirtual-us: %llu\n", errors, static_cast<unsigned long long>(accesses),
                static_cast<unsigned long long>((elapsed + sim::kMicrosecond / 2) / sim::kMicrosecond));
  });
}

}  // namespace kssim
