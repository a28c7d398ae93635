// Virtual time. Nothing in the simulated PC sleeps: port accesses, stalls and
// timer calls move this clock forward, and models read it to decide what the
// hardware shows at that instant.
#pragma once

#include <cstdint>

namespace sim {

using Nanoseconds = std::uint64_t;

constexpr Nanoseconds kMicrosecond = 1000;
constexpr Nanoseconds kMillisecond = 1000 * kMicrosecond;
constexpr Nanoseconds kSecond = 1000 * kMillisecond;

class Clock {
 public:
  Nanoseconds now() const { return now_; }
  void advance(Nanoseconds amount) { now_ += amount; }
  // Moves to an instant that is not in the past.
  void advance_to(Nanoseconds instant) {
    if (instant > now_) now_ = instant;
  }
  double now_us() const { return static_cast<double>(now_) / kMicrosecond; }

 private:
  Nanoseconds now_ = 0;
};

}  // namespace sim
