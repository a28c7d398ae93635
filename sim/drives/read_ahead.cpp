/*
 * Keeps the ring as a few sector numbers and one due time, and brings it up to date only when
 * asked: holds, buffered_end and follow run advance first, so every sector the drive would have
 * read since the last call appears at once; ready_at does not advance.
 */
#include "sim/drives/read_ahead.h"

#include <algorithm>

namespace sim {

void ReadAhead::restart(std::uint32_t lba, std::uint32_t stop_lba, Nanoseconds start, Nanoseconds sector_time,
                        std::uint32_t capacity) {
  valid_ = true;
  first_ = lba;
  next_ = lba;
  host_ = lba;
  stop_ = stop_lba;
  // A block cut smaller than a sector may straddle two, so two slots at least.
  capacity_ = std::max<std::uint32_t>(capacity, kLeastCapacity);
  sector_time_ = sector_time;
  next_done_at_ = start + sector_time;
}

std::uint64_t ReadAhead::reading_end() const {
  return std::min<std::uint64_t>(stop_, std::uint64_t{host_} + capacity_);
}

void ReadAhead::advance(Nanoseconds t) {
  if (!valid_ || t < next_done_at_) return;
  const std::uint64_t end = reading_end();
  if (next_ >= end) return;
  const std::uint64_t room = end - next_;
  // Sectors finished by t: with next_done_at_ 1100, t 1350 and sector time 100 that is 1 + 250 /
  // 100 = 3, capped by the room left; a zero sector time fills all the room at once.
  const std::uint64_t read = sector_time_ == 0 ? room : std::min(room, 1 + (t - next_done_at_) / sector_time_);
  next_ += static_cast<std::uint32_t>(read);
  next_done_at_ += read * sector_time_;
  // The oldest sectors fall out so that first_ is never more than capacity_ behind next_.
  if (next_ - first_ > capacity_) first_ = next_ - capacity_;
}

bool ReadAhead::holds(std::uint32_t lba, Nanoseconds t) {
  advance(t);
  return valid_ && lba >= first_ && lba <= next_;
}

std::uint32_t ReadAhead::buffered_end(Nanoseconds t) {
  advance(t);
  return valid_ ? next_ : 0;
}

Nanoseconds ReadAhead::ready_at(std::uint32_t lba) const {
  if (!valid_) return kNever;
  if (lba < next_) return 0;
  if (lba >= reading_end()) return kNever;
  return next_done_at_ + (lba - next_) * sector_time_;
}

void ReadAhead::follow(std::uint32_t host_lba, std::uint32_t stop_lba, Nanoseconds t) {
  if (!valid_) return;
  advance(t);
  // Taken before host_ and stop_ change, since reading_end depends on both.
  const bool stopped = next_ >= reading_end();
  host_ = host_lba;
  stop_ = stop_lba;
  // A drive that stood still picks up again from now, not from when it stopped.
  if (stopped && next_ < reading_end()) next_done_at_ = t + sector_time_;
}

}  // namespace sim
