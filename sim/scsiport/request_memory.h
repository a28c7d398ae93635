// Memory of one request's data buffer as the port layer hands it out: system
// virtual addresses the driver can use directly, bracketed by guard bytes, and
// 4 KiB pages with scattered physical page numbers so that a driver which
// assumes a physically contiguous buffer goes wrong visibly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

constexpr std::uint32_t kPageSize = 4096;
constexpr std::uint32_t kPageShift = 12;

// Hands out physical page numbers: every third page of a buffer continues its
// neighbour (so contiguous runs exist), all others land far away. Fresh frames
// are multiples of four, so a fresh frame never happens to follow its
// predecessor and a run's second page never collides with another buffer.
class FrameScatter {
 public:
  std::uint32_t fresh();

 private:
  std::uint32_t counter_ = 0;
};

class RequestMemory {
 public:
  // page_offset: where the data starts inside its first page (4-byte aligned).
  RequestMemory(std::uint32_t length, std::uint32_t page_offset, FrameScatter& frames);

  std::uint8_t* data() { return region_ + kPageSize + page_offset_; }
  const std::uint8_t* data() const { return region_ + kPageSize + page_offset_; }
  std::uint32_t length() const { return length_; }

  // True while no byte outside [data, data + length) of the pages around the
  // buffer has changed.
  bool guards_intact() const;

  struct Piece {
    std::uint32_t physical;
    std::uint32_t length;  // physically contiguous bytes from there, within the buffer
  };
  // offset < length().
  Piece piece_at(std::uint32_t offset) const;

  // A linear address for [physical, physical + length) when that range lies
  // inside the buffer and inside one physically contiguous run; else nullptr.
  // Each mapping is a window of its own, a separate allocation with guard
  // bytes on both sides, so that a write past the mapped piece lands in a
  // guard and not silently in the buffer's next page. The window starts with
  // the buffer's bytes; what is written through it reaches the buffer at
  // sync_windows().
  std::uint8_t* map(std::uint32_t physical, std::uint32_t length, bool guarded = true);

  // Copies what changed in each window back into the buffer and closes the
  // windows. False when a window's guard bytes were written.
  bool sync_windows();

  const std::vector<std::uint32_t>& frames() const { return frames_; }

 private:
  static std::uint8_t guard_byte(std::size_t index) { return static_cast<std::uint8_t>(0x5A + index * 7); }
  // Last data page of the contiguous run that starts at or before `page`.
  std::size_t run_end(std::size_t page) const;

  std::unique_ptr<std::uint8_t[]> raw_;
  std::uint8_t* region_ = nullptr;  // page-aligned: guard page, data pages, guard page
  std::size_t region_size_ = 0;
  std::uint32_t page_offset_ = 0;
  std::uint32_t length_ = 0;
  std::vector<std::uint32_t> frames_;  // physical page number of each data page

  struct Window {
    std::unique_ptr<std::uint8_t[]> bytes;  // guard, the mapped bytes, guard
    std::vector<std::uint8_t> original;     // the mapped bytes as handed out
    std::size_t offset;                     // of the mapped bytes in the buffer
  };
  std::vector<Window> windows_;
};

}  // namespace sim
