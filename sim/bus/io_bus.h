// The PC's I/O bus: port ranges mapped to devices, a virtual cost per access,
// the processor's interrupt flag, and an access recorder that costs nothing
// while it is off.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock/clock.h"

namespace sim {

// A device on the I/O bus. width is 1, 2 or 4 bytes.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint32_t read(std::uint16_t port, unsigned width) = 0;
  virtual void write(std::uint16_t port, unsigned width, std::uint32_t value) = 0;
  // On ranges mapped with map_priced: the virtual duration of the access just
  // served, which only the device knows (an EPP cycle, or its time-out).
  virtual Nanoseconds last_access_ns() const { return 0; }
};

// Virtual duration of one access: a fixed part plus a part per byte moved.
struct AccessCost {
  std::uint32_t per_access_ns = 0;
  std::uint32_t per_byte_ns = 0;
  constexpr Nanoseconds of(unsigned width) const { return per_access_ns + per_byte_ns * width; }
};

// The default machine: an ISA cycle takes 1 us, an EPP data cycle 0.5 us per byte.
constexpr AccessCost kIsaAccess{1000, 0};
constexpr AccessCost kEppDataCycle{0, 500};
// The driver's short processor pause between slow EPP cycles: 16 turns of a
// small loop on the machine's processor.
constexpr Nanoseconds kProcessorPauseNs = 1000;

struct Access {
  Nanoseconds time;  // when the access started
  std::uint32_t value;
  std::uint16_t port;
  std::uint8_t width;
  bool write;
  bool interrupts_enabled;
};

// "W 37A 04" / "R 379 70": direction, port and value in upper-case hex,
// the value as wide as the access.
std::string format_access(const Access& access);

class AccessRecorder {
 public:
  void record(const Access& access) { accesses_.push_back(access); }
  const std::vector<Access>& accesses() const { return accesses_; }
  void clear() { accesses_.clear(); }
  std::vector<std::string> lines() const;

 private:
  std::vector<Access> accesses_;
};

class IoBus {
 public:
  explicit IoBus(Clock& clock);
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  // Maps [first, last] to device. A later mapping replaces an earlier one.
  void map(std::uint16_t first, std::uint16_t last, IoDevice& device, AccessCost cost = kIsaAccess);
  // Maps [first, last] to a device that prices each access itself.
  void map_priced(std::uint16_t first, std::uint16_t last, IoDevice& device);
  void unmap(std::uint16_t first, std::uint16_t last);
  bool is_mapped(std::uint16_t port) const { return entries_[port].device != nullptr; }

  std::uint32_t read(std::uint16_t port, unsigned width) {
    const Entry& entry = entries_[port];
    const Nanoseconds start = clock_.now();
    ++access_count_;
    std::uint32_t value = 0;
    if (entry.priced) {
      value = entry.device->read(port, width);
      clock_.advance(entry.device->last_access_ns());
    } else {
      clock_.advance(entry.cost.of(width));
      value = entry.device ? entry.device->read(port, width) : floating(width);
    }
    if (recorder_) recorder_->record({start, value, port, static_cast<std::uint8_t>(width), false, interrupts_enabled_});
    return value;
  }

  void write(std::uint16_t port, unsigned width, std::uint32_t value) {
    const Entry& entry = entries_[port];
    const Nanoseconds start = clock_.now();
    ++access_count_;
    if (entry.priced) {
      entry.device->write(port, width, value);
      clock_.advance(entry.device->last_access_ns());
    } else {
      clock_.advance(entry.cost.of(width));
      if (entry.device) entry.device->write(port, width, value);
    }
    if (recorder_) recorder_->record({start, value, port, static_cast<std::uint8_t>(width), true, interrupts_enabled_});
  }

  bool interrupts_enabled() const { return interrupts_enabled_; }
  void set_interrupts_enabled(bool enabled) { interrupts_enabled_ = enabled; }

  // The processor pausing between bus cycles: time passes, the bus is idle.
  void processor_pause() { clock_.advance(processor_pause_ns_); }
  void set_processor_pause_ns(Nanoseconds ns) { processor_pause_ns_ = ns; }

  // nullptr switches recording off.
  void set_recorder(AccessRecorder* recorder) { recorder_ = recorder; }
  std::uint64_t access_count() const { return access_count_; }
  Clock& clock() { return clock_; }

 private:
  struct Entry {
    IoDevice* device = nullptr;
    AccessCost cost = kIsaAccess;
    bool priced = false;  // the device prices its accesses
  };
  // Nothing drives an unmapped port: the lines float high.
  static std::uint32_t floating(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

  Clock& clock_;
  // 64 Ki entries: on the heap, so a bus can sit inside any object.
  std::unique_ptr<Entry[]> entries_;
  AccessRecorder* recorder_ = nullptr;
  std::uint64_t access_count_ = 0;
  bool interrupts_enabled_ = true;
  Nanoseconds processor_pause_ns_ = kProcessorPauseNs;
};

// The bus that the driver's port_io calls reach. The machine attaches its bus
// before it loads the driver.
void attach_driver_bus(IoBus* bus);
IoBus* driver_bus();

}  // namespace sim
