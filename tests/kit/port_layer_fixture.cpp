/*
 * Gives each test a freshly loaded driver image whose port calls reach the fixture's bus, with the
 * interval timer installed on it and every port-layer breach reported as it occurs. Printer-port
 * chips and adapters added by tests are owned here and mapped onto that bus; TearDown fires any
 * armed timers before checking the breach list.
 */
#include "tests/kit/port_layer_fixture.h"

#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"

namespace ks::test {
namespace {
// Enough for any timer chain a driver arms after its last request.
constexpr unsigned kTimersRunAtTearDown = 100000;
}  // namespace

PortLayerTest::PortLayerTest() {
  ksparide::reload_image();
  sim::attach_driver_bus(&bus);
  timer.install(bus);
  port.set_breach_hook([](const std::string& text) { ADD_FAILURE() << "port-layer contract breach: " << text; });
}

// Detaches the driver from the bus before the fixture's members are destroyed.
PortLayerTest::~PortLayerTest() { sim::attach_driver_bus(nullptr); }

void PortLayerTest::TearDown() {
  // Up to kTimersRunAtTearDown timer calls, so a breach raised by a late timer still fails the
  // test.
  port.run_timers(kTimersRunAtTearDown);
  EXPECT_TRUE(port.breaches().empty()) << port.breaches().size() << " contract breach(es), first: "
                                       << (port.breaches().empty() ? "" : port.breaches().front());
}

ULONG PortLayerTest::load_driver(const char* settings) { return port.load(&DriverEntry, settings); }

sim::PrinterPortChip& PortLayerTest::add_printer_port(std::uint16_t base, sim::PortKind kind) {
  sim::PrinterPortOptions options;
  options.kind = kind;
  port_chips_.push_back(std::make_unique<sim::PrinterPortChip>(options));
  port_chips_.back()->install(bus, base);
  return *port_chips_.back();
}

sim::Adapter& PortLayerTest::add_adapter(sim::PrinterPortChip& port_chip, sim::IdeChannel* channel,
                                         sim::AdapterOptions options) {
  adapters_.push_back(std::make_unique<sim::Adapter>(clock, channel, options));
  port_chip.attach(adapters_.back().get());
  return *adapters_.back();
}

}  // namespace ks::test
