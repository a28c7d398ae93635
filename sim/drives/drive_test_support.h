// Helpers for the drive-model tests: a temporary directory that cleans up
// after itself and tiny images with a recognisable pattern per block.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sim::drive_test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("ks_drives_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Byte j of block lba: the block number in the first four bytes, then a
// pattern that differs from block to block.
inline std::uint8_t pattern_byte(std::uint32_t lba, std::size_t j) {
  if (j < 4) return static_cast<std::uint8_t>(lba >> (8 * (3 - j)));
  return static_cast<std::uint8_t>(lba * 7 + j * 13);
}

inline std::vector<std::uint8_t> pattern_block(std::uint32_t lba, std::size_t bytes) {
  std::vector<std::uint8_t> block(bytes);
  for (std::size_t j = 0; j < bytes; ++j) block[j] = pattern_byte(lba, j);
  return block;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// blocks pattern blocks of block_bytes each.
inline void write_pattern_image(const std::filesystem::path& path, std::uint32_t blocks, std::size_t block_bytes,
                                std::uint32_t first_lba = 0) {
  std::vector<std::uint8_t> all;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const auto block = pattern_block(first_lba + i, block_bytes);
    all.insert(all.end(), block.begin(), block.end());
  }
  write_file(path, all);
}

// The CD EDC bit by bit, straight from its polynomial.
inline std::uint32_t reference_edc(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace sim::drive_test
