// Whole machines doing what a user does with toc, play and burn: an audio
// disc made from generated samples and a cue sheet plays bit-exact into a
// WAV file; an image mastered by xorriso burns onto a blank disc and reads
// back bit-exact over EPP; a speed above what a nibble port carries ends in
// a buffer underrun that leaves a coaster. The port layer's verifier is on
// throughout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/machine/boot.h"
#include "sim/machine/disc_tools.h"
#include "sim/machine/machine.h"
#include "sim/machine/rip.h"
#include "sim/machine/sample_disc.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as raw bytes. Opening in binary mode keeps every byte exactly as stored.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 16-bit little-endian stereo samples: a tone in each channel, different per track.
Bytes tone_samples(std::uint32_t sectors, double step) {
  Bytes bytes;
  // Each sector holds kCdRawBytes bytes and each frame takes 4 of them (two 16-bit channels). The
  // loop below therefore writes exactly this many bytes.
  bytes.reserve(std::size_t{sectors} * kCdRawBytes);
  for (std::size_t frame = 0; frame < std::size_t{sectors} * kCdRawBytes / 4; ++frame) {
    // Amplitudes of 12000 and 9000 keep both channels inside the int16 range. The right channel
    // runs at 1.5 times the step, so the two channels differ.
    const auto left = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(frame) * step));
    const auto right = static_cast<std::int16_t>(9000 * std::cos(static_cast<double>(frame) * step * 1.5));
    for (const std::int16_t v : {left, right}) {
      bytes.push_back(static_cast<std::uint8_t>(v));
      // The low byte goes first (little-endian). The cast to uint16 makes the shift act on the raw
      // bits, so -1 gives 0xFF 0xFF.
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
  }
  return bytes;
}

class DiscTools : public ::testing::Test {
 protected:
  // The folder name carries the process id, so test processes running side by side never share
  // files.
  DiscTools() : dir_(fs::temp_directory_path() / ("disc-tools-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~DiscTools() override {
    std::error_code ignored;
    // Removal takes an error_code so that a failed cleanup cannot throw from the destructor.
    fs::remove_all(dir_, ignored);
  }

  // Starts from the "default" machine and swaps in the chip, drive kind and medium; it relies on
  // that machine having a drive. A nonzero boot result fails the test, but the machine is still
  // returned.
  std::unique_ptr<Machine> machine(ChipKind chip, DriveKind drive, CdMediumConfig medium) {
    MachineConfig config = *builtin_machine("default");
    config.chip = chip;
    config.drive->kind = drive;
    config.drive->medium = std::move(medium);
    auto m = std::make_unique<Machine>(config);
    const BootReport report = boot_driver(*m);
    EXPECT_EQ(report.result, 0u) << result_meaning(report.result);
    return m;
  }

  // The streamed front() is only evaluated when the expectation fails, that is when the list is
  // not empty.
  void expect_no_breaches(Machine& m) { EXPECT_TRUE(m.port_layer.breaches().empty()) << m.port_layer.breaches().front(); }

  fs::path dir_;
};

TEST_F(DiscTools, AnAudioTrackPlaysBitExactIntoAWavFile) {
  constexpr std::uint32_t kFirstSectors = 4 * kCdFramesPerSecond;
  constexpr std::uint32_t kSecondSectors = 3 * kCdFramesPerSecond;
  const Bytes one = tone_samples(kFirstSectors, 0.031);
  const Bytes two = tone_samples(kSecondSectors, 0.017);
  // Both tracks go into one BIN file back to back with no gap, so track two starts exactly
  // kFirstSectors sectors in.
  std::ofstream(dir_ / "tracks.bin", std::ios::binary).write(reinterpret_cast<const char*>(one.data()), one.size())
      .write(reinterpret_cast<const char*>(two.data()), static_cast<std::streamsize>(two.size()));
  // INDEX 01 00:04:00 puts track two at four seconds, which is kFirstSectors. That matches the
  // length of the first track's samples.
  std::ofstream(dir_ / "disc.cue") << "CATALOG 0724384260927\nFILE \"tracks.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                      "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    ISRC GBAYE9900123\n"
                                      "    INDEX 01 00:04:00\n";
  auto m = machine(ChipKind::ecp, DriveKind::cdrom, {CdMediumConfig::Kind::cue_bin, dir_ / "disc.cue"});
  std::string error;
  const auto toc = read_toc(*m, error);
  ASSERT_TRUE(toc) << error;
  ASSERT_EQ(toc->tracks.size(), 2u);
  EXPECT_TRUE(toc->tracks[1].audio);
  EXPECT_EQ(toc->tracks[1].lba, kFirstSectors);
  EXPECT_EQ(toc->leadout, kFirstSectors + kSecondSectors);

  Bytes wav = wav_header(static_cast<std::uint32_t>(two.size()));
  // The end bound is exclusive: playing from kFirstSectors up to the lead-out gives kSecondSectors
  // sectors, as the check below expects.
  const PlayReport report = play_audio(*m, kFirstSectors, kFirstSectors + kSecondSectors, [&](std::span<const std::uint8_t> sector) {
    wav.insert(wav.end(), sector.begin(), sector.end());
  });
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.sectors_played, kSecondSectors);
  EXPECT_GE(report.virtual_time, 3 * sim::kSecond) << "played at 75 sectors a second";
  // The WAV header takes 44 bytes, and the samples follow it unchanged.
  ASSERT_EQ(wav.size(), 44 + two.size());
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_TRUE(std::equal(two.begin(), two.end(), wav.begin() + 44)) << "the samples, bit for bit";
  expect_no_breaches(*m);
}

TEST_F(DiscTools, AnXorrisoImageBurnsAndReadsBackBitExactOverEpp) {
  SampleDiscLayout layout;
  layout.volume_id = "BURN_TEST";
  layout.readme = "recorded through the driver\r\n";
  layout.files = {{"DATA.BIN", 3 * 1024 * 1024 + 123, 7}, {"SUB/MORE.BIN", 200 * 1024, 8}};
  make_sample_disc(dir_ / "image.iso", layout);
  const Bytes image = file_bytes(dir_ / "image.iso");

  auto m = machine(ChipKind::epp, DriveKind::cdr, {CdMediumConfig::Kind::blank, dir_ / "disc.img"});
  // The burn speed comes from the throughput measured on this machine's EPP port. Burning at that
  // speed must not underrun.
  const std::optional<unsigned> speed = speed_from_throughput(*m);
  ASSERT_TRUE(speed);
  BurnOptions options;
  options.speed = *speed;
  const BurnReport burned = burn_image(*m, dir_ / "image.iso", options);
  ASSERT_TRUE(burned.ok) << burned.error;
  // The image fills a whole number of user-data sectors, so blocks written times kCdUserBytes
  // equals its size.
  EXPECT_EQ(burned.blocks_written * kCdUserBytes, image.size());

  Bytes back;
  const RipReport rip = image_disc(*m, [&](std::span<const std::uint8_t> bytes) {
    back.insert(back.end(), bytes.begin(), bytes.end());
    return true;
  });
  ASSERT_TRUE(rip.ok) << rip.error;
  EXPECT_TRUE(back == image);
  expect_no_breaches(*m);

  // Out of the drive and in again: one closed data track.
  m.reset();
  // The new machine opens the same disc.img. The TOC must show the track burned by the first
  // machine, even though the medium kind given is again blank.
  auto again = machine(ChipKind::epp, DriveKind::cdr, {CdMediumConfig::Kind::blank, dir_ / "disc.img"});
  std::string error;
  const auto toc = read_toc(*again, error);
  ASSERT_TRUE(toc) << error;
  ASSERT_EQ(toc->tracks.size(), 1u);
  EXPECT_FALSE(toc->tracks[0].audio);
  EXPECT_EQ(toc->leadout, burned.blocks_written);
  // A second burn onto the closed disc must be refused, with "not blank" in the reason.
  const BurnReport twice = burn_image(*again, dir_ / "image.iso", options);
  EXPECT_FALSE(twice.ok);
  EXPECT_NE(twice.error.find("not blank"), std::string::npos) << twice.error;
}

TEST_F(DiscTools, BurningFasterThanANibblePortCarriesUnderrunsIntoACoaster) {
  SampleDiscLayout layout;
  layout.volume_id = "TOO_FAST";
  layout.files = {{"DATA.BIN", 5 * 1024 * 1024, 9}};
  make_sample_disc(dir_ / "image.iso", layout);
  auto m = machine(ChipKind::spp, DriveKind::cdr, {CdMediumConfig::Kind::blank, dir_ / "disc.img"});
  const std::optional<unsigned> allowed = speed_from_throughput(*m);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(*allowed, 1u) << "a nibble port allows 1x";
  BurnOptions options;
  // The nibble port allows only 1x, so 4x asks for more data than the port can deliver.
  options.speed = 4;
  const BurnReport report = burn_image(*m, dir_ / "image.iso", options);
  EXPECT_FALSE(report.ok);
  EXPECT_TRUE(report.underrun) << report.error;
  EXPECT_NE(report.error.find("buffer underrun"), std::string::npos);
  // The cast relies on DriveKind::cdr having built a CdRecorder.
  auto* disc = static_cast<CdRecorder*>(m->drive())->disc();
  EXPECT_EQ(disc->record_state(), RecordState::spoiled);
  // The sectors written before the underrun stay on the spoiled disc.
  EXPECT_GT(disc->sector_count(), 0u) << "what was recorded before stays on the coaster";
  expect_no_breaches(*m);
}

}  // namespace
}  // namespace sim
