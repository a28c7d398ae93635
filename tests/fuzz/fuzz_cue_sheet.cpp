// Cue sheets: the text of a .cue file next to its BIN file, opened as a disc
// and read at its edges. A bad sheet must be refused with a reason; a good
// one must give tracks that lie inside the disc and sectors that read.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/drives/cd_image.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBinSectors = 12;

// One scratch folder per process, holding the sheet and "track.bin".
const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("ks-fuzz-cue-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::ofstream bin(d / "track.bin", std::ios::binary);
    for (std::uint32_t i = 0; i < kBinSectors * sim::kCdRawBytes; ++i) bin.put(static_cast<char>(i * 7));
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path sheet = scratch() / "disc.cue";
  {
    std::ofstream out(sheet, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string error;
  const std::unique_ptr<sim::CueBinImage> disc = sim::CueBinImage::open(sheet, &error);
  if (!disc) {
    if (error.empty()) std::abort();  // refused without saying why
    return 0;
  }
  const std::uint32_t sectors = disc->sector_count();
  for (const sim::CdTrack& track : disc->tracks()) {
    if (std::uint64_t{track.start_lba} + track.length > sectors) std::abort();
  }
  std::array<std::uint8_t, sim::kCdRawBytes> raw{};
  std::array<std::uint8_t, sim::kCdUserBytes> user{};
  for (const std::uint32_t lba : {0u, sectors / 2, sectors - 1, sectors, sectors + 1}) {
    disc->read_raw(lba, raw);
    disc->read_user(lba, user);
  }
  return 0;
}
