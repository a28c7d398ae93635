/*
 * Out-of-line parts of the I/O bus: the text form of a recorded access, the recorder's list of
 * lines, and the port-table calls, each of which overwrites every port in [first, last].
 */
#include "sim/bus/io_bus.h"

#include <cstdio>

namespace sim {

std::string format_access(const Access& access) {
  char text[24];
  // %0*X pads the value to two hex digits per byte of width: a 2-byte read of 0x70 prints 0070.
  std::snprintf(text, sizeof text, "%c %X %0*X", access.write ? 'W' : 'R', access.port, 2 * access.width,
                access.value);
  return text;
}

std::vector<std::string> AccessRecorder::lines() const {
  std::vector<std::string> out;
  out.reserve(accesses_.size());
  for (const Access& access : accesses_) out.push_back(format_access(access));
  return out;
}

IoBus::IoBus(Clock& clock) : clock_(clock), entries_(std::make_unique<Entry[]>(0x10000)) {}

void IoBus::map(std::uint16_t first, std::uint16_t last, IoDevice& device, AccessCost cost) {
  // port is unsigned, so last == 0xFFFF ends the loop instead of wrapping.
  for (unsigned port = first; port <= last; ++port) entries_[port] = Entry{&device, cost};
}

void IoBus::map_priced(std::uint16_t first, std::uint16_t last, IoDevice& device) {
  for (unsigned port = first; port <= last; ++port) entries_[port] = Entry{&device, kIsaAccess, true};
}

void IoBus::unmap(std::uint16_t first, std::uint16_t last) {
  for (unsigned port = first; port <= last; ++port) entries_[port] = Entry{};
}

}  // namespace sim
