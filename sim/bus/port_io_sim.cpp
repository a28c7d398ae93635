// The driver's port-I/O interface, served by the simulated I/O bus.
#include <cstdio>
#include <cstdlib>

#include "driver/interface/port_io.h"
#include "sim/bus/io_bus.h"

namespace sim {
namespace {
// The bus every port_io call goes to; set by attach_driver_bus, not owned here.
IoBus* g_driver_bus = nullptr;

IoBus& bus() {
  // A driver call with no machine attached aborts the process with a message on stderr instead of
  // using a null bus.
  if (g_driver_bus == nullptr) {
    std::fputs("simulated PC: the driver touched an I/O port with no machine attached\n", stderr);
    std::abort();
  }
  return *g_driver_bus;
}
}  // namespace

void attach_driver_bus(IoBus* bus) { g_driver_bus = bus; }
IoBus* driver_bus() { return g_driver_bus; }

}  // namespace sim

namespace port_io {

// Each call goes through IoBus, so it advances the clock, is counted, and is recorded with the
// current interrupt flag.
std::uint8_t read8(std::uint16_t port) { return static_cast<std::uint8_t>(sim::bus().read(port, 1)); }
void write8(std::uint16_t port, std::uint8_t value) { sim::bus().write(port, 1, value); }
std::uint16_t read16(std::uint16_t port) { return static_cast<std::uint16_t>(sim::bus().read(port, 2)); }
std::uint32_t read32(std::uint16_t port) { return sim::bus().read(port, 4); }
void write16(std::uint16_t port, std::uint16_t value) { sim::bus().write(port, 2, value); }
void write32(std::uint16_t port, std::uint32_t value) { sim::bus().write(port, 4, value); }

void read_string8(std::uint16_t port, std::uint8_t* destination, std::uint32_t count) {
  sim::IoBus& b = sim::bus();
  // String forms are count separate accesses to one port, each priced and recorded on its own.
  for (std::uint32_t i = 0; i < count; ++i) destination[i] = static_cast<std::uint8_t>(b.read(port, 1));
}

void write_string8(std::uint16_t port, const std::uint8_t* source, std::uint32_t count) {
  sim::IoBus& b = sim::bus();
  for (std::uint32_t i = 0; i < count; ++i) b.write(port, 1, source[i]);
}

void write_string32(std::uint16_t port, const std::uint8_t* source, std::uint32_t count) {
  sim::IoBus& b = sim::bus();
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each element is assembled little-endian from the byte source, so bytes 78 56 34 12 reach the
    // bus as 0x12345678 on any host.
    const std::uint8_t* element = source + 4 * i;
    b.write(port, 4,
            element[0] | (element[1] << 8) | (element[2] << 16) | (static_cast<std::uint32_t>(element[3]) << 24));
  }
}

void processor_pause() { sim::bus().processor_pause(); }

bool interrupts_enabled() { return sim::bus().interrupts_enabled(); }
// The interrupt flag is only a bus field: it is recorded with later accesses, and the binary
// driver copies it into and out of the guest's EFLAGS.
void disable_interrupts() { sim::bus().set_interrupts_enabled(false); }
void enable_interrupts() { sim::bus().set_interrupts_enabled(true); }

}  // namespace port_io
