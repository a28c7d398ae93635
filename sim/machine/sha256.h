// SHA-256 (FIPS 180-4), fed piece by piece, so an image of any size can be
// hashed while it is written without ever being held whole in memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace sim {

class Sha256 {
 public:
  static constexpr std::size_t kDigestBytes = 32;
  using Digest = std::array<std::uint8_t, kDigestBytes>;

  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the object must not be fed afterwards.
  Digest finish();

  // Lower-case hexadecimal text of a digest.
  static std::string hex(const Digest& digest);

 private:
  static constexpr std::size_t kBlockBytes = 64;
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, kBlockBytes> pending_{};
  std::size_t pending_bytes_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace sim
