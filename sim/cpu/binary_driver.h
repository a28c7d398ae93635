// The shipped miniport image (ksparide.mpd) running on an emulated 32-bit x86
// CPU inside the simulated PC. The loader maps its sections at a base other
// than the preferred one and applies its relocations, binds each SCSIPORT.SYS
// import to the port layer stand-in, sends IN/OUT/INS/OUTS to the I/O bus
// (same cost, same trace), keeps the interrupt flag in step with the bus and
// answers the VMM's _MapPhysToLinear service reached by INT 20h.
//
// The port layer keeps its own records; request blocks, the configuration
// record and the settings text live in emulated memory with their 32-bit
// layouts and are copied across around every call. Data buffers are the port
// layer's own pages, mapped into the emulated address space, so guard bytes
// and scattered physical pages work as for the native driver.
//
// A fault in the image (an unknown import, a wild pointer, a processor
// exception, an endless loop) ends the call with CpuFault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bus/io_bus.h"
#include "sim/cpu/pe_image.h"
#include "sim/scsiport/port_layer.h"

namespace sim {

struct CpuFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct BinaryDriverLimits {
  // Longest a single call into the driver may run in virtual time.
  Nanoseconds virtual_time_per_call = 30 * 60 * kSecond;
  // Longest the emulated CPU may run without one port access or port-layer call.
  unsigned host_milliseconds_without_progress = 5000;
};

class BinaryDriver {
 public:
  // Loads the image; throws PeFormatError or CpuFault. The driver talks to
  // `layer` and `bus` for its whole life; it is the one the port layer's
  // loader reaches through entry() (the last one constructed).
  BinaryDriver(const std::filesystem::path& image_file, PortLayer& layer, IoBus& bus,
               BinaryDriverLimits limits = {});
  ~BinaryDriver();
  BinaryDriver(const BinaryDriver&) = delete;
  BinaryDriver& operator=(const BinaryDriver&) = delete;

  // What the port layer's load() calls as DriverEntry.
  static DriverEntryRoutine entry();

  // Bytes of a variable the image's symbol table names, as they are now; empty
  // when the linker kept no such symbol.
  std::vector<std::uint8_t> read_variable(std::string_view symbol, std::size_t size);

  std::uint32_t load_base() const;
  // Instructions of the image (and emulator entries) since loading, for benchmarks.
  std::uint64_t guest_calls() const;

  class Engine;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace sim
