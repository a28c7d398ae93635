// The read buffer of a CD drive as a timing model: a ring of sector slots that
// the drive fills from the disc, one sector per sector time, while the host
// empties it. A sector stays in its slot after the host took it until newer
// sectors need the room, so a read that starts where the last one ended (or
// anywhere in what is still held) is served without a seek.
//
// The ring holds no data, only which sectors are in it and when: the disc image
// does not change under a read, so the bytes are taken from it when a block
// goes out. Nothing runs between calls; every call first catches the reading
// up to the time it is given, and times given must not go backwards.
#pragma once

#include <cstdint>
#include <limits>

#include "sim/clock/clock.h"

namespace sim {

class ReadAhead {
 public:
  static constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();
  static constexpr std::uint32_t kLeastCapacity = 2;

  // Forgets everything and starts reading at lba: the first sector is in the
  // buffer one sector time after start. Reading stops before stop_lba (the end
  // of the disc, or a sector the drive cannot read) and never runs more than
  // capacity sectors ahead of the host (kLeastCapacity at least).
  void restart(std::uint32_t lba, std::uint32_t stop_lba, Nanoseconds start, Nanoseconds sector_time,
               std::uint32_t capacity);
  // Forgets everything; reading stops.
  void drop() { valid_ = false; }

  // Whether a read from lba can be served from the buffer without a seek at t:
  // the sector is held, or it is the next one the drive reads.
  bool holds(std::uint32_t lba, Nanoseconds t);
  // The first sector not yet in the buffer at t (0 when nothing is held).
  std::uint32_t buffered_end(Nanoseconds t);
  // When sector lba is in the buffer, if nothing changes meanwhile; kNever if
  // the drive will not get there without the host taking sectors first.
  Nanoseconds ready_at(std::uint32_t lba) const;
  // The host wants sectors from host_lba on (every earlier slot may be
  // refilled) and the drive may read up to stop_lba; a drive that had stopped
  // for want of room or of sectors reads on from t.
  void follow(std::uint32_t host_lba, std::uint32_t stop_lba, Nanoseconds t);
  void follow(std::uint32_t host_lba, Nanoseconds t) { follow(host_lba, stop_, t); }

 private:
  void advance(Nanoseconds t);
  // Where reading stops for now: the stop sector, or a full ring.
  std::uint64_t reading_end() const;

  bool valid_ = false;
  std::uint32_t first_ = 0;   // oldest sector held
  std::uint32_t next_ = 0;    // next sector to come off the disc
  std::uint32_t host_ = 0;    // first sector the host has not taken
  std::uint32_t stop_ = 0;
  std::uint32_t capacity_ = kLeastCapacity;
  Nanoseconds next_done_at_ = 0;  // when next_ is in, while the drive reads
  Nanoseconds sector_time_ = 0;
};

}  // namespace sim
