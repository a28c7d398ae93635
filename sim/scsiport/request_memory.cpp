/*
 * Places one request's buffer in a page-aligned host allocation with a guard page on each side,
 * and fills everything outside the data with a pattern that depends on position. Each data page
 * gets a physical frame from the shared FrameScatter. piece_at turns a buffer offset into a
 * physical address plus the length that stays contiguous from there. map goes the other way, from
 * a physical range to a host pointer, either straight into the region or into a separate guarded
 * window. Windows pile up in windows_ until sync_windows writes their changes into the buffer, so
 * sync before reading data().
 */
#include "sim/scsiport/request_memory.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr std::uint32_t kFirstFrame = 0x1000;  // physical 16 MiB: above anything the machine uses
constexpr std::uint32_t kFrameMask = 0x3FFF;   // 16 Ki distinct fresh frames
constexpr std::uint32_t kScatterMultiplier = 0x2F1D;  // odd: a permutation of the counter
constexpr std::uint32_t kScatterOffset = 0x0B5;
constexpr std::uint32_t kFreshFrameStride = 4;
constexpr std::size_t kContiguousEvery = 3;  // page i follows page i-1 when i % 3 == 2
// Guard bytes on each side of a mapped window: a page, as far as a stray
// block move past a piece's end may reach within one word count.
constexpr std::size_t kWindowGuard = kPageSize;

// Zero length still yields one page, so an empty buffer owns a frame. Example: offset 0x7F4 (2036)
// and 14336 bytes gives (2036 + 14336 + 4095) / 4096 = 4 pages.
std::size_t pages_spanned(std::uint32_t page_offset, std::uint32_t length) {
  const std::size_t pages = (static_cast<std::size_t>(page_offset) + length + kPageSize - 1) / kPageSize;
  return std::max<std::size_t>(pages, 1);
}

}  // namespace

std::uint32_t FrameScatter::fresh() {
  // Multiplying by an odd number is a bijection modulo 2^14, so the first 16 Ki calls give
  // distinct frames; after that they repeat.
  const std::uint32_t scattered = (counter_++ * kScatterMultiplier + kScatterOffset) & kFrameMask;
  return kFirstFrame + kFreshFrameStride * scattered;
}

RequestMemory::RequestMemory(std::uint32_t length, std::uint32_t page_offset, FrameScatter& frames)
    : page_offset_(page_offset % kPageSize), length_(length) {
  const std::size_t data_pages = pages_spanned(page_offset_, length_);
  // One guard page before the data pages and one after.
  region_size_ = (data_pages + 2) * kPageSize;
  // One extra page of slack, so a page-aligned start always fits inside the allocation.
  raw_ = std::make_unique<std::uint8_t[]>(region_size_ + kPageSize);
  const auto address = reinterpret_cast<std::uintptr_t>(raw_.get());
  // Rounds up to the next page boundary; an address that is already aligned gives (4096 - 0) %
  // 4096 = 0.
  region_ = raw_.get() + ((kPageSize - address % kPageSize) % kPageSize);
  // The whole region is patterned first, so guards_intact can recompute each byte from its index
  // in the region.
  for (std::size_t i = 0; i < region_size_; ++i) region_[i] = guard_byte(i);
  std::memset(data(), 0, length_);

  frames_.resize(data_pages);
  for (std::size_t i = 0; i < data_pages; ++i) {
    // Pages 2, 5, 8… continue their predecessor; the condition only holds for i >= 2, so frames_[i
    // - 1] exists. Four pages give fresh, fresh, previous + 1, fresh.
    frames_[i] = (i % kContiguousEvery == kContiguousEvery - 1) ? frames_[i - 1] + 1 : frames.fresh();
  }
}

bool RequestMemory::guards_intact() const {
  // The leading guard page plus the unused start of the first data page.
  const std::size_t first = kPageSize + page_offset_;
  const std::size_t last = first + length_;
  for (std::size_t i = 0; i < first; ++i) {
    if (region_[i] != guard_byte(i)) return false;
  }
  for (std::size_t i = last; i < region_size_; ++i) {
    if (region_[i] != guard_byte(i)) return false;
  }
  return true;
}

std::size_t RequestMemory::run_end(std::size_t page) const {
  while (page + 1 < frames_.size() && frames_[page + 1] == frames_[page] + 1) ++page;
  return page;
}

RequestMemory::Piece RequestMemory::piece_at(std::uint32_t offset) const {
  const std::size_t address = static_cast<std::size_t>(page_offset_) + offset;  // from the first data page
  const std::size_t page = address / kPageSize;
  // The length is clipped at the buffer's end. Example with offset 2036: offset 0 gives 4096 -
  // 2036 = 2060 bytes; offset 2060 lands on page 1, whose run ends at page 2, giving 8192 bytes.
  const std::size_t end = std::min<std::size_t>((run_end(page) + 1) * kPageSize,
                                                static_cast<std::size_t>(page_offset_) + length_);
  const auto physical = static_cast<std::uint32_t>((frames_[page] << kPageShift) + address % kPageSize);
  return {physical, static_cast<std::uint32_t>(end - address)};
}

std::uint8_t* RequestMemory::map(std::uint32_t physical, std::uint32_t length, bool guarded) {
  const std::uint32_t frame = physical >> kPageShift;
  // A linear search; the first data page holding that frame decides the index.
  const auto page = std::find(frames_.begin(), frames_.end(), frame);
  if (page == frames_.end()) return nullptr;
  const auto index = static_cast<std::size_t>(page - frames_.begin());
  const std::size_t address = index * kPageSize + (physical & (kPageSize - 1));
  const std::size_t end = address + length;
  // The range must lie inside the data and must not run into a page that is not physically next.
  const bool inside_buffer = address >= page_offset_ && end <= static_cast<std::size_t>(page_offset_) + length_;
  const bool inside_run = end <= (run_end(index) + 1) * kPageSize;
  if (!inside_buffer || !inside_run) return nullptr;
  // Unguarded mappings alias the buffer directly, so writes through them land at once and no
  // window is recorded.
  if (!guarded) return region_ + kPageSize + address;

  const std::size_t offset = address - page_offset_;
  Window window{std::make_unique<std::uint8_t[]>(length + 2 * kWindowGuard),
                std::vector<std::uint8_t>(data() + offset, data() + offset + length), offset};
  for (std::size_t i = 0; i < length + 2 * kWindowGuard; ++i) window.bytes[i] = guard_byte(i);
  std::copy(window.original.begin(), window.original.end(), window.bytes.get() + kWindowGuard);
  windows_.push_back(std::move(window));
  // The window's array stays where it is when windows_ grows, because only the owning pointer
  // moves.
  return windows_.back().bytes.get() + kWindowGuard;
}

bool RequestMemory::sync_windows() {
  bool intact = true;
  for (const Window& window : windows_) {
    const std::size_t length = window.original.size();
    for (std::size_t i = 0; i < kWindowGuard; ++i) {
      // Both guards use the window's own indices, matching how they were filled.
      intact &= window.bytes[i] == guard_byte(i);
      intact &= window.bytes[kWindowGuard + length + i] == guard_byte(kWindowGuard + length + i);
    }
    const std::uint8_t* mapped = window.bytes.get() + kWindowGuard;
    for (std::size_t i = 0; i < length; ++i) {
      // Only changed bytes are copied, and windows are applied in mapping order, so the later
      // window's change wins on overlapping bytes.
      if (mapped[i] != window.original[i]) data()[window.offset + i] = mapped[i];
    }
  }
  // Every pointer handed out by guarded map calls refers to freed memory from here on.
  windows_.clear();
  return intact;
}

}  // namespace sim
