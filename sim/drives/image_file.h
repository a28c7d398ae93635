// A disc or disk image on the host, reached by positioned reads and writes:
// the image is never loaded whole, so a 650 MB disc costs no memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace sim {

class ImageFile {
 public:
  enum class Access : std::uint8_t { read_only, read_write, create };

  // create makes (or truncates) the file; check is_open() afterwards.
  ImageFile(const std::filesystem::path& path, Access access);
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool is_open() const { return open_; }
  bool writable() const { return access_ != Access::read_only; }
  std::uint64_t size() const { return size_; }

  // Reads out.size() bytes at offset; bytes past the end of the file read as
  // zero. False when the file cannot be read.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out);
  // Writes at offset, growing the file as needed; the bytes reach the host
  // file before this returns.
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);

 private:
  std::fstream stream_;
  std::uint64_t size_ = 0;
  Access access_;
  bool open_ = false;
};

}  // namespace sim
