/*
 * Checks the sector builder and the three image kinds against files written into a temporary
 * folder. The sector test checks the built layout byte by byte: sync, BCD header, an EDC compared
 * with a reference, and every P and Q ECC codeword tested by its two syndromes in GF(256). Image
 * tests store pattern blocks whose contents depend on their index, so a read from the wrong offset
 * shows up as a mismatch; mode1_sector gives the raw form expected at any LBA. CueBinTest's
 * fixture writes the BIN files the cue tests point at, and the blank-disc tests reopen an image to
 * see what survives.
 */
#include "sim/drives/cd_image.h"

#include <gtest/gtest.h>

#include "sim/drives/cd_sector.h"
#include "sim/drives/drive_test_support.h"

namespace sim {
namespace {

using drive_test::pattern_block;
using drive_test::TempDir;

std::uint32_t reference_edc(std::span<const std::uint8_t> bytes) {
  return drive_test::reference_edc(bytes.data(), bytes.size());
}

// Multiplies by alpha in GF(256): shift left, and when the top bit falls out, reduce with 0x1D;
// for example 0x80 gives 0x1D.
std::uint8_t times_alpha(std::uint8_t x) { return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1D : 0)); }

// A codeword of the sector ECC is sound when both syndromes vanish: the plain
// sum and the sum weighted by powers of alpha.
bool codeword_sound(const std::vector<std::uint8_t>& codeword) {
  std::uint8_t sum = 0;
  std::uint8_t weighted = 0;
  for (std::uint8_t byte : codeword) {
    sum ^= byte;
    // Horner's rule: after n bytes, weighted holds the sum of byte i times alpha to the power
    // n-1-i, while sum is their plain XOR.
    weighted = static_cast<std::uint8_t>(times_alpha(weighted) ^ byte);
  }
  return sum == 0 && weighted == 0;
}

std::array<std::uint8_t, kCdRawBytes> mode1_sector(std::uint32_t lba) {
  std::array<std::uint8_t, kCdRawBytes> sector{};
  const auto user = pattern_block(lba, kCdUserBytes);
  std::copy(user.begin(), user.end(), sector.begin() + cd_raw::mode1_user);
  // The same builder the images use fills everything around the pattern user data.
  build_mode1_sector(lba, sector);
  return sector;
}

TEST(CdSector, Mode1SectorCarriesSyncHeaderEdcAndSoundEcc) {
  // 1203 + 150 = 1353 frames = 18 s and 3 frames, so the header reads 00, 18, 03 in BCD, followed
  // by mode 1.
  const std::uint32_t lba = 16 * 75 + 3;  // 00:18:03 with the two-second offset
  const auto sector = mode1_sector(lba);
  const std::array<std::uint8_t, 12> sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_TRUE(std::equal(sync.begin(), sync.end(), sector.begin()));
  EXPECT_EQ(sector[12], 0x00);
  EXPECT_EQ(sector[13], 0x18);
  EXPECT_EQ(sector[14], 0x03);
  EXPECT_EQ(sector[15], 0x01);

  // The EDC covers sync, header and user data (bytes 0 to 2063) and is stored little-endian after
  // them, followed by eight zero bytes.
  const std::uint32_t edc = reference_edc(std::span(sector).first(2064));
  EXPECT_EQ(sector[2064] | sector[2065] << 8 | sector[2066] << 16 | static_cast<std::uint32_t>(sector[2067]) << 24,
            edc);
  EXPECT_TRUE(std::all_of(sector.begin() + 2068, sector.begin() + 2076, [](std::uint8_t b) { return b == 0; }));

  // P: 86 columns of 24 bytes 86 apart, parity after them. Q: 52 diagonals of
  // 43 bytes stepping 88 through the 2236 bytes that include P.
  const std::uint8_t* block = sector.data() + cd_raw::header;
  for (unsigned column = 0; column < 86; ++column) {
    std::vector<std::uint8_t> codeword;
    // k of 24 and 25 reach the two P parity rows at block offsets 2064 to 2235.
    for (unsigned k = 0; k < 26; ++k) codeword.push_back(block[column + 86 * k]);
    EXPECT_TRUE(codeword_sound(codeword)) << "P column " << column;
  }
  for (unsigned diagonal = 0; diagonal < 52; ++diagonal) {
    std::vector<std::uint8_t> codeword;
    // Diagonal d starts in row d/2 at column d%2 and steps one row and two columns (88) per byte,
    // wrapping at 2236. Its two Q parity bytes sit at 2236 + d and 2288 + d, so the sector ends at
    // 12 + 2340 = 2352.
    unsigned index = (diagonal >> 1) * 86 + (diagonal & 1);
    for (unsigned k = 0; k < 43; ++k, index = (index + 88) % 2236) codeword.push_back(block[index]);
    codeword.push_back(block[2236 + diagonal]);
    codeword.push_back(block[2236 + 52 + diagonal]);
    EXPECT_TRUE(codeword_sound(codeword)) << "Q diagonal " << diagonal;
  }

  // A single flipped user-data bit breaks the EDC.
  auto damaged = sector;
  // Byte 100 lies in the user data, which starts at 16.
  damaged[100] ^= 0x10;
  EXPECT_NE(reference_edc(std::span(damaged).first(2064)), edc);
}

TEST(CdSector, AddressesCountFromTwoSeconds) {
  EXPECT_EQ(lba_to_msf(0), (Msf{0, 2, 0}));
  // 4350 + 150 = 4500 frames, one minute; the next check is the frame just before 74 minutes.
  EXPECT_EQ(lba_to_msf(4500 - 150), (Msf{1, 0, 0}));
  EXPECT_EQ(lba_to_msf(333000 - 150 - 1), (Msf{73, 59, 74}));
}

TEST(IsoImage, ReadsSectorsOnDemandAndRefusesTheEnd) {
  TempDir dir;
  drive_test::write_pattern_image(dir / "a.iso", 5, kCdUserBytes);
  auto iso = IsoImage::open(dir / "a.iso");
  ASSERT_TRUE(iso);
  EXPECT_EQ(iso->sector_count(), 5u);
  std::array<std::uint8_t, kCdUserBytes> user{};
  ASSERT_TRUE(iso->read_user(4, user));
  EXPECT_TRUE(std::equal(user.begin(), user.end(), pattern_block(4, kCdUserBytes).begin()));
  // LBA 5 equals the sector count, the first one past the end.
  EXPECT_FALSE(iso->read_user(5, user));
  std::array<std::uint8_t, kCdRawBytes> raw{};
  ASSERT_TRUE(iso->read_raw(2, raw));
  EXPECT_EQ(raw, mode1_sector(2));
  EXPECT_FALSE(IsoImage::open(dir / "missing.iso"));
}

class CueBinTest : public ::testing::Test {
 protected:
  CueBinTest() {
    // disc.bin: 5 raw Mode 1 sectors, one sector of pregap and three of audio
    // for track 2; data.bin: track 3 as 2048-byte sectors.
    std::vector<std::uint8_t> bin;
    for (std::uint32_t lba = 0; lba < 5; ++lba) {
      const auto sector = mode1_sector(lba);
      bin.insert(bin.end(), sector.begin(), sector.end());
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
      const auto audio = pattern_block(1000 + i, kCdRawBytes);
      bin.insert(bin.end(), audio.begin(), audio.end());
    }
    drive_test::write_file(dir / "disc.bin", bin);
    drive_test::write_pattern_image(dir / "data.bin", 2, kCdUserBytes, 9);
  }
  void write_cue(const std::string& text) { drive_test::write_file(dir / "disc.cue", {text.begin(), text.end()}); }

  TempDir dir;
};

TEST_F(CueBinTest, LaysOutTracksOfSeveralFiles) {
  write_cue(
      "FILE \"disc.bin\" BINARY\n"
      "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n    INDEX 01 00:00:06\n"
      "FILE data.bin BINARY\n"
      "  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n");
  std::string error;
  auto image = CueBinImage::open(dir / "disc.cue", &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->tracks().size(), 3u);
  // Track 1 runs to track 2's INDEX 01 at frame 6, taking in pregap sector 5; track 2 ends with
  // disc.bin at LBA 9, where data.bin begins.
  const CdTrack expected[] = {{1, TrackKind::mode1, 0, 6}, {2, TrackKind::audio, 6, 3}, {3, TrackKind::mode1, 9, 2}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(image->tracks()[i].number, expected[i].number);
    EXPECT_EQ(image->tracks()[i].kind, expected[i].kind);
    EXPECT_EQ(image->tracks()[i].start_lba, expected[i].start_lba);
    EXPECT_EQ(image->tracks()[i].length, expected[i].length);
  }
  EXPECT_EQ(image->sector_count(), 11u);

  std::array<std::uint8_t, kCdUserBytes> user{};
  ASSERT_TRUE(image->read_user(3, user));
  EXPECT_TRUE(std::equal(user.begin(), user.end(), pattern_block(3, kCdUserBytes).begin()));
  EXPECT_FALSE(image->read_user(7, user));  // audio has no user data
  ASSERT_TRUE(image->read_user(10, user));
  EXPECT_TRUE(std::equal(user.begin(), user.end(), pattern_block(10, kCdUserBytes).begin()));

  std::array<std::uint8_t, kCdRawBytes> raw{};
  ASSERT_TRUE(image->read_raw(7, raw));
  // File sector 7 is the third after the five Mode 1 ones, pattern 1000 being sector 5.
  const auto audio = pattern_block(1002, kCdRawBytes);  // the third audio sector in the file
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), audio.begin()));
  ASSERT_TRUE(image->read_raw(9, raw));  // built around the 2048 bytes stored
  const auto expected_raw = mode1_sector(9);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected_raw.begin()));
}

TEST_F(CueBinTest, RefusesSheetsItCannotUse) {
  // Each sheet is paired with a substring its error must hold; each one stops at a different check
  // in open.
  const std::pair<const char*, const char*> cases[] = {
      {"FILE \"nothere.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "cannot open"},
      {"FILE disc.bin BINARY\n  TRACK 01 CDG\n    INDEX 01 00:00:00\n", "unsupported track type"},
      {"TRACK 01 MODE1/2352\n", "TRACK before FILE"},
      {"FILE disc.bin BINARY\n", "no tracks"},
      {"FILE disc.bin BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:61:00\n", "bad INDEX time"},
      {"FILE disc.bin BINARY\n  TRACK 01 AUDIO\n", "without INDEX 01"},
  };
  for (const auto& [sheet, why] : cases) {
    write_cue(sheet);
    std::string error;
    EXPECT_FALSE(CueBinImage::open(dir / "disc.cue", &error));
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
}

TEST(BlankDiscImage, GrowsAsItIsWrittenAndKeepsWhatWasWritten) {
  TempDir dir;
  {
    auto disc = BlankDiscImage::open(dir / "blank.img", 1000);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->sector_count(), 0u);
    EXPECT_TRUE(disc->tracks().empty());
    std::array<std::uint8_t, kCdUserBytes> user{};
    EXPECT_FALSE(disc->read_user(0, user));
    for (std::uint32_t lba = 0; lba < 3; ++lba) {
      const auto block = pattern_block(lba, kCdUserBytes);
      ASSERT_TRUE(disc->write_user(lba, std::span<const std::uint8_t, kCdUserBytes>(block.data(), kCdUserBytes)));
    }
    // 1000 equals the capacity, the first LBA that is refused.
    EXPECT_FALSE(disc->write_user(1000, user));
    ASSERT_EQ(disc->tracks().size(), 1u);
    EXPECT_EQ(disc->tracks()[0].length, 3u);
    disc->set_record_state(RecordState::complete);
    // A complete disc refuses even the next writable LBA.
    EXPECT_FALSE(disc->write_user(3, user));
  }
  // Closing the block dropped the first image; reopening takes the length from the file size and
  // the state from blank.img.state.
  auto reopened = BlankDiscImage::open(dir / "blank.img", 1000);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->sector_count(), 3u);
  EXPECT_EQ(reopened->record_state(), RecordState::complete) << "the state file keeps it";
  std::array<std::uint8_t, kCdUserBytes> user{};
  ASSERT_TRUE(reopened->read_user(2, user));
  EXPECT_TRUE(std::equal(user.begin(), user.end(), pattern_block(2, kCdUserBytes).begin()));
}

TEST(BlankDiscImage, AWrittenFileWithoutStateIsAFinishedDiscAndAnEmptyOneIsBlank) {
  TempDir dir;
  drive_test::write_pattern_image(dir / "written.iso", 4, kCdUserBytes);
  // No state file exists beside written.iso, so its four sectors count as a finished disc.
  EXPECT_EQ(BlankDiscImage::open(dir / "written.iso", 1000)->record_state(), RecordState::complete);
  EXPECT_EQ(BlankDiscImage::open(dir / "new.img", 1000)->record_state(), RecordState::blank);
}

TEST(CueBinImage, CarriesTheCatalogueNumberAndEachTracksIsrc) {
  TempDir dir;
  std::ofstream(dir / "disc.bin", std::ios::binary) << std::string(4 * kCdRawBytes, '\0');
  // Track 2 at 00:00:02 leaves track 1 two of the four zero sectors.
  std::ofstream(dir / "disc.cue") << "CATALOG 0123456789012\nFILE disc.bin BINARY\n  TRACK 01 AUDIO\n"
                                     "    ISRC USXYZ9900001\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                     "    INDEX 01 00:00:02\n";
  std::string error;
  auto disc = CueBinImage::open(dir / "disc.cue", &error);
  ASSERT_TRUE(disc) << error;
  EXPECT_EQ(disc->catalog(), "0123456789012");
  ASSERT_EQ(disc->tracks().size(), 2u);
  EXPECT_EQ(disc->tracks()[0].isrc, "USXYZ9900001");
  // The ISRC line followed only TRACK 01, so track 2 keeps an empty string.
  EXPECT_EQ(disc->tracks()[1].isrc, "");
}

}  // namespace
}  // namespace sim
