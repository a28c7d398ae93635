/*
 * Wraps one fstream whose open mode follows Access and keeps the file size in size_: it is
 * measured once at open and raised by every successful write. read_at uses size_ to split a
 * request into the bytes the file holds and a zero-filled tail. write_at zero-fills any gap
 * between the old end and the offset, then writes and flushes.
 */
#include "sim/drives/image_file.h"

#include <algorithm>

namespace sim {

ImageFile::ImageFile(const std::filesystem::path& path, Access access) : access_(access) {
  std::ios::openmode mode = std::ios::binary | std::ios::in;
  // in|out without trunc does not create a file, so read_write fails to open a file that does not
  // exist; only create, which adds trunc, makes it or empties it.
  if (access == Access::read_write) mode |= std::ios::out;
  if (access == Access::create) mode |= std::ios::out | std::ios::trunc;
  stream_.open(path, mode);
  open_ = stream_.is_open();
  if (!open_) return;
  stream_.seekg(0, std::ios::end);
  size_ = static_cast<std::uint64_t>(stream_.tellg());
}

bool ImageFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!open_) return false;
  std::size_t present = 0;
  // For example, with size_ 1000, offset 900 and 512 bytes wanted, present is 100 and the last 412
  // bytes become zero; an offset at or past the end reads all zeros without touching the stream.
  if (offset < size_) present = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  if (present > 0) {
    // Flags left behind by an earlier short read or EOF would otherwise make the seek and the read
    // do nothing.
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(present));
    if (static_cast<std::size_t>(stream_.gcount()) != present) return false;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(present), out.end(), std::uint8_t{0});
  return true;
}

bool ImageFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!open_ || !writable()) return false;
  stream_.clear();
  if (offset > size_) {
    // Fill the gap explicitly: seeking past the end is not portable for fstream.
    static constexpr std::uint8_t kZeros[4096] = {};
    stream_.seekp(static_cast<std::streamoff>(size_));
    for (std::uint64_t gap = offset - size_; gap > 0;) {
      const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(gap, sizeof kZeros));
      stream_.write(reinterpret_cast<const char*>(kZeros), piece);
      gap -= static_cast<std::uint64_t>(piece);
    }
  } else {
    stream_.seekp(static_cast<std::streamoff>(offset));
  }
  stream_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Others (a test, a file manager) may look at the image while the drive runs.
  stream_.flush();
  if (!stream_) return false;
  // size_ grows only when the write passes the old end; a write inside the file leaves it
  // unchanged.
  size_ = std::max<std::uint64_t>(size_, offset + bytes.size());
  return true;
}

}  // namespace sim
