#include "sim/parport/pit.h"

namespace sim {

namespace {

// Control word fields (port 43h).
constexpr std::uint8_t kSelectShift = 6;
constexpr std::uint8_t kSelectChannel2 = 2;
constexpr std::uint8_t kSelectReadBack = 3;
constexpr std::uint8_t kAccessShift = 4;
constexpr std::uint8_t kAccessMask = 0x03;
constexpr std::uint8_t kModeAndFormatMask = 0x3F;

// Read-back command bits (active low latch selections).
constexpr std::uint8_t kReadBackNoCount = 0x20;
constexpr std::uint8_t kReadBackNoStatus = 0x10;
constexpr std::uint8_t kReadBackChannel2 = 0x08;

// Status byte from a read-back.
constexpr std::uint8_t kStatusOutput = 0x80;
constexpr std::uint8_t kStatusNullCount = 0x40;

// Port 61h: bits 3..0 are latched as written; the rest are inputs.
constexpr std::uint8_t kSystemControlWritable = 0x0F;
// The refresh request comes from channel 1, which the BIOS programs to
// divide by 18 (one request every 15.09 us); bit 4 flips on each.
constexpr std::uint64_t kRefreshDivisor = 18;

constexpr std::uint64_t kCountRange = 0x10000;

}  // namespace

void IntervalTimer::install(IoBus& bus, AccessCost cost) {
  bus.map(kChannel2Port, kChannel2Port, *this, cost);
  bus.map(kModePort, kModePort, *this, cost);
  bus.map(kSystemControlPort, kSystemControlPort, *this, cost);
}

void IntervalTimer::reset() {
  control_ = 0x30;
  access_ = Access::low_then_high;
  initial_ = 0;
  loaded_ = false;
  load_pending_ = false;
  load_edge_ = 0;
  base_edge_ = 0;
  decrements_at_base_ = 0;
  held_count_ = 0;
  gate_ = false;
  count_write_half_done_ = false;
  count_low_byte_ = 0;
  count_latched_ = false;
  latched_count_ = 0;
  status_latched_ = false;
  latched_status_ = 0;
  read_high_next_ = false;
  system_control_ = 0;
}

std::uint32_t IntervalTimer::read(std::uint16_t port, unsigned /*width*/) {
  switch (port) {
    case kChannel2Port: return read_count_byte();
    case kSystemControlPort: return read_system_control();
    default: return 0xFF;  // the mode register cannot be read
  }
}

void IntervalTimer::write(std::uint16_t port, unsigned /*width*/, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (port) {
    case kChannel2Port: write_count_byte(byte); break;
    case kModePort: write_control_word(byte); break;
    case kSystemControlPort: write_system_control(byte); break;
    default: break;
  }
}

std::uint16_t IntervalTimer::channel2_count() { return count_at(edge_now()); }

bool IntervalTimer::channel2_output() { return output_at(edge_now()); }

// --- counting ----------------------------------------------------------------

void IntervalTimer::apply_pending_load(std::uint64_t edge) {
  if (!load_pending_ || edge < load_edge_) return;
  load_pending_ = false;
  loaded_ = true;
  decrements_at_base_ = 0;
  base_edge_ = load_edge_;  // the loading edge itself takes nothing off
}

std::uint64_t IntervalTimer::decrements_at(std::uint64_t edge) const {
  if (!loaded_) return 0;
  return decrements_at_base_ + (counting() && edge > base_edge_ ? edge - base_edge_ : 0);
}

std::uint16_t IntervalTimer::count_at(std::uint64_t edge) {
  apply_pending_load(edge);
  if (!loaded_) return held_count_;
  return static_cast<std::uint16_t>(initial_ - decrements_at(edge));
}

bool IntervalTimer::output_at(std::uint64_t edge) {
  apply_pending_load(edge);
  if (!loaded_) return false;
  // A count of 0 stands for 65536.
  const std::uint64_t terminal = initial_ == 0 ? kCountRange : initial_;
  return decrements_at(edge) >= terminal;
}

void IntervalTimer::rebase(std::uint64_t edge) {
  apply_pending_load(edge);
  if (!loaded_) return;
  decrements_at_base_ = decrements_at(edge);
  base_edge_ = edge;
}

// --- port 43h ----------------------------------------------------------------

void IntervalTimer::write_control_word(std::uint8_t value) {
  const std::uint8_t select = value >> kSelectShift;
  if (select == kSelectReadBack) {
    write_read_back(value);
    return;
  }
  if (select != kSelectChannel2) return;
  const auto access = static_cast<Access>((value >> kAccessShift) & kAccessMask);
  if (access == Access::latch) {
    latch_count();
    return;
  }
  // A new control word stops the counter until a count is written; the
  // count keeps what it showed, the output goes low.
  const std::uint64_t edge = edge_now();
  held_count_ = count_at(edge);
  loaded_ = false;
  load_pending_ = false;
  control_ = value & kModeAndFormatMask;
  access_ = access;
  count_write_half_done_ = false;
  read_high_next_ = false;
  count_latched_ = false;
  status_latched_ = false;
}

void IntervalTimer::write_read_back(std::uint8_t value) {
  if ((value & kReadBackChannel2) == 0) return;
  // Latch the status first: a read then returns status before count.
  if ((value & kReadBackNoStatus) == 0) latch_status();
  if ((value & kReadBackNoCount) == 0) latch_count();
}

void IntervalTimer::latch_count() {
  // A latched count stays until it is read; further latch commands are ignored.
  if (count_latched_) return;
  latched_count_ = count_at(edge_now());
  count_latched_ = true;
}

void IntervalTimer::latch_status() {
  if (status_latched_) return;
  const std::uint64_t edge = edge_now();
  std::uint8_t status = control_;
  if (output_at(edge)) status |= kStatusOutput;
  if (!loaded_) status |= kStatusNullCount;
  latched_status_ = status;
  status_latched_ = true;
}

// --- port 42h ----------------------------------------------------------------

void IntervalTimer::write_count_byte(std::uint8_t value) {
  switch (access_) {
    case Access::low_byte: load_count(value); break;
    case Access::high_byte: load_count(static_cast<std::uint16_t>(value << 8)); break;
    case Access::low_then_high:
      if (!count_write_half_done_) {
        rebase(edge_now());
        count_low_byte_ = value;
        count_write_half_done_ = true;
      } else {
        count_write_half_done_ = false;
        load_count(static_cast<std::uint16_t>(count_low_byte_ | (value << 8)));
      }
      break;
    case Access::latch: break;
  }
}

void IntervalTimer::load_count(std::uint16_t value) {
  const std::uint64_t edge = edge_now();
  held_count_ = count_at(edge);
  loaded_ = false;
  initial_ = value;
  load_pending_ = true;
  load_edge_ = edge + 1;
}

std::uint8_t IntervalTimer::read_count_byte() {
  if (status_latched_) {
    status_latched_ = false;
    return latched_status_;
  }
  bool releases = false;
  if (count_latched_) {
    const std::uint8_t byte = select_byte(latched_count_, releases);
    if (releases) count_latched_ = false;
    return byte;
  }
  return select_byte(count_at(edge_now()), releases);
}

// The byte of count that this read returns under the access mode; releases
// tells whether the read completes the count (and so frees a latch).
std::uint8_t IntervalTimer::select_byte(std::uint16_t count, bool& releases) {
  const auto low = static_cast<std::uint8_t>(count);
  const auto high = static_cast<std::uint8_t>(count >> 8);
  switch (access_) {
    case Access::low_byte: releases = true; return low;
    case Access::high_byte: releases = true; return high;
    case Access::low_then_high:
    case Access::latch:
      break;
  }
  read_high_next_ = !read_high_next_;
  releases = !read_high_next_;
  return read_high_next_ ? low : high;
}

// --- port 61h ----------------------------------------------------------------

std::uint8_t IntervalTimer::read_system_control() {
  const std::uint64_t edge = edge_now();
  std::uint8_t value = system_control_;
  if ((edge / kRefreshDivisor) % 2 != 0) value |= kRefreshToggleBit;
  if (output_at(edge)) value |= kTimer2OutputBit;
  // Bits 7 and 6 (memory parity and I/O channel errors) stay clear.
  return value;
}

void IntervalTimer::write_system_control(std::uint8_t value) {
  const std::uint64_t edge = edge_now();
  const bool gate = (value & kGateBit) != 0;
  if (gate != gate_) {
    rebase(edge);
    gate_ = gate;
  }
  system_control_ = value & kSystemControlWritable;
}

}  // namespace sim
