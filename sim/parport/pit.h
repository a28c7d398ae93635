// The programmable interval timer's channel 2 (ports 42h, 43h) and the system
// control port 61h that gates it. The driver times its transfers with it: gate
// off, program mode 0 with count FFFFh, gate on, move data, gate off, latch
// with a read-back command and read the count.
//
// Channel 2 counts at 1 193 182 Hz of virtual time. Nothing ticks: the count
// is worked out from the clock when someone looks, by counting the timer's
// clock edges (a free-running edge train with edge k at k / 1 193 182 s) that
// fell while the gate was open. Every channel-2 mode counts down this way; the
// mode 0 output (low until the count reaches zero, then high) is what port
// 61h bit 5 shows. Channels 0 and 1 are not modelled: their control words are
// accepted and ignored.
#pragma once

#include <cstdint>

#include "sim/bus/io_bus.h"
#include "sim/clock/clock.h"

namespace sim {

constexpr std::uint64_t kPitFrequencyHz = 1'193'182;

// Timer clock edges in [0, instant]: floor(instant * f / 1 s), exact for any
// 64-bit instant (the product is split so it cannot overflow).
constexpr std::uint64_t pit_edges_until(Nanoseconds instant) {
  return (instant / kSecond) * kPitFrequencyHz + (instant % kSecond) * kPitFrequencyHz / kSecond;
}

class IntervalTimer final : public IoDevice {
 public:
  static constexpr std::uint16_t kChannel2Port = 0x42;
  static constexpr std::uint16_t kModePort = 0x43;
  static constexpr std::uint16_t kSystemControlPort = 0x61;

  // Port 61h bits.
  static constexpr std::uint8_t kGateBit = 0x01;           // timer 2 gate
  static constexpr std::uint8_t kSpeakerDataBit = 0x02;    // speaker follows timer 2 output
  static constexpr std::uint8_t kCheckDisableBits = 0x0C;  // parity / channel check disables
  static constexpr std::uint8_t kRefreshToggleBit = 0x10;  // flips with every memory refresh request
  static constexpr std::uint8_t kTimer2OutputBit = 0x20;

  explicit IntervalTimer(Clock& clock) : clock_(clock) {}

  // Maps 42h, 43h and 61h.
  void install(IoBus& bus, AccessCost cost = kIsaAccess);
  // Power-on state: gate off, no count loaded, count 0.
  void reset();

  std::uint32_t read(std::uint16_t port, unsigned width) override;
  void write(std::uint16_t port, unsigned width, std::uint32_t value) override;

  // The running count and output of channel 2 now, without touching latches
  // or byte flip-flops (for tests and traces).
  std::uint16_t channel2_count();
  bool channel2_output();

 private:
  // Access field of a control word (bits 5..4).
  enum class Access : std::uint8_t { latch = 0, low_byte = 1, high_byte = 2, low_then_high = 3 };

  std::uint64_t edge_now() const { return pit_edges_until(clock_.now()); }
  bool counting() const { return gate_ && !count_write_half_done_; }
  void apply_pending_load(std::uint64_t edge);
  std::uint64_t decrements_at(std::uint64_t edge) const;
  std::uint16_t count_at(std::uint64_t edge);
  bool output_at(std::uint64_t edge);
  // Folds the decrements so far into the base; call before counting() changes.
  void rebase(std::uint64_t edge);

  void write_control_word(std::uint8_t value);
  void write_read_back(std::uint8_t value);
  void latch_count();
  void latch_status();
  void write_count_byte(std::uint8_t value);
  void load_count(std::uint16_t value);
  std::uint8_t read_count_byte();
  std::uint8_t select_byte(std::uint16_t count, bool& releases);

  std::uint8_t read_system_control();
  void write_system_control(std::uint8_t value);

  Clock& clock_;

  // Control word bits 5..0 as last written to channel 2.
  std::uint8_t control_ = 0x30;
  Access access_ = Access::low_then_high;

  // Counting. After a count is written, the next timer edge loads it (that
  // edge does not decrement); from then every edge with the gate open takes
  // one off. Decrements are kept as a 64-bit total, the count is the initial
  // value minus that total, modulo 65536 (so 0 wraps to FFFFh).
  std::uint16_t initial_ = 0;
  bool loaded_ = false;
  bool load_pending_ = false;
  std::uint64_t load_edge_ = 0;
  std::uint64_t base_edge_ = 0;
  std::uint64_t decrements_at_base_ = 0;
  std::uint16_t held_count_ = 0;  // shown while no count is loaded
  bool gate_ = false;

  // Writing: in low-then-high access the first byte stops the count (mode 0)
  // until the second byte arrives.
  bool count_write_half_done_ = false;
  std::uint8_t count_low_byte_ = 0;

  // Reading: a latched count (or status) is held until read out; reads and
  // writes have separate byte flip-flops.
  bool count_latched_ = false;
  std::uint16_t latched_count_ = 0;
  bool status_latched_ = false;
  std::uint8_t latched_status_ = 0;
  bool read_high_next_ = false;

  std::uint8_t system_control_ = 0;  // bits 3..0 as written
};

}  // namespace sim
