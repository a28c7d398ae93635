/*
 * Drives the CD-ROM drive and CD recorder models through an IDE cable and a packet host, all on
 * one virtual clock that tests advance by hand, and checks data, block sizes, sense and timing.
 * CdFixture builds a drive from its options, attaches it, and gives it 2 s of virtual time before
 * the first command; each test then sends packets with run() and reads the sense of a failed one
 * with sense(). The packet builders below encode the command fields, and the expected data comes
 * from the same pattern_block generator that wrote the disc images. Separate fixtures cover a
 * plain ISO, a cue sheet with data and audio tracks, a blank disc in a recorder, and a recorder
 * with a small write buffer.
 */
#include "sim/drives/cd_drive.h"

#include <gtest/gtest.h>

#include "sim/drives/drive_test_support.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/packet_host.h"

namespace sim {
namespace {

using drive_test::pattern_block;
using drive_test::TempDir;

// Size of every test ISO image in sectors; reads that end past it must fail with LBA out of range.
constexpr std::uint32_t kDiscSectors = 32;

// Expected user data for count sectors from lba, laid out as the pattern images write them: sector
// k holds pattern_block(k, 2048), so count 3 gives 6144 bytes.
std::vector<std::uint8_t> pattern_sectors(std::uint32_t lba, std::uint32_t count) {
  std::vector<std::uint8_t> all;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto block = pattern_block(lba + i, kCdUserBytes);
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

// READ(12) packet: opcode, big-endian LBA in bytes 2..5 and a 32-bit block count in bytes 6..9.
Cdb read12(std::uint32_t lba, std::uint32_t count) {
  Cdb p{};
  p[0] = scsi_op::read12;
  put_be32(p, 2, lba);
  put_be32(p, 6, count);
  return p;
}

// READ(10) packet: the count is only 16 bits, in bytes 7..8.
Cdb read10(std::uint32_t lba, std::uint16_t count) {
  Cdb p{};
  p[0] = scsi_op::read10;
  put_be32(p, 2, lba);
  put_be16(p, 7, count);
  return p;
}

// READ CD packet: expected sector type goes in bits 2..4 of byte 1, the count in three bytes 6..8,
// and the field selection byte in byte 9; byte 10, the sub-channel selection, stays zero.
Cdb read_cd(std::uint32_t lba, std::uint32_t count, std::uint8_t fields, std::uint8_t expected_type = 0) {
  Cdb p{};
  p[0] = scsi_op::read_cd;
  p[1] = static_cast<std::uint8_t>(expected_type << 2);
  put_be32(p, 2, lba);
  p[6] = static_cast<std::uint8_t>(count >> 16);
  p[7] = static_cast<std::uint8_t>(count >> 8);
  p[8] = static_cast<std::uint8_t>(count);
  p[9] = fields;
  return p;
}

// MODE SENSE(10) packet; page is the whole byte 2, so page-control bits in its top two bits go
// through unchanged.
Cdb mode_sense10(std::uint8_t page, std::uint16_t allocation) {
  Cdb p{};
  p[0] = scsi_op::mode_sense10;
  p[2] = page;
  put_be16(p, 7, allocation);
  return p;
}

// WRITE(10) or WRITE(12) packet; for WRITE(10) the count is cut to 16 bits.
Cdb write_cmd(std::uint8_t op, std::uint32_t lba, std::uint32_t count) {
  Cdb p{};
  p[0] = op;
  put_be32(p, 2, lba);
  if (op == scsi_op::write12) {
    put_be32(p, 6, count);
  } else {
    put_be16(p, 7, static_cast<std::uint16_t>(count));
  }
  return p;
}

template <class Drive>
class CdFixture : public ::testing::Test {
 protected:
  template <class Options>
  void start(Options options) {
    drive = std::make_unique<Drive>(clock, std::move(options));
    cable.attach(*drive);
    clock.advance(2 * kSecond);
  }
  // Sense of the last failed command, as (key, ASC, ASCQ).
  std::tuple<int, int, int> sense() {
    const PacketResult r = host.request_sense();
    EXPECT_TRUE(r.good());
    // Fixed-format sense needs at least 14 bytes; the key is the low nibble of byte 2, ASC and
    // ASCQ are bytes 12 and 13.
    if (r.data.size() < 14) return {-1, -1, -1};
    return {r.data[2] & 0x0F, r.data[12], r.data[13]};
  }
  // limit is the byte-count limit the host offers per data block; out is the data-out payload for
  // writes and MODE SELECT.
  PacketResult run(const Cdb& packet, std::uint16_t limit = 0xFFFF, std::span<const std::uint8_t> out = {}) {
    return host.run_packet(packet, limit, out);
  }

  TempDir dir;
  Clock clock;
  std::unique_ptr<Drive> drive;
  IdeCable cable;
  PacketHost host{cable, clock};
};

class CdRomTest : public CdFixture<CdRomDrive> {
 protected:
  // Every test of this fixture reads a 32-sector pattern ISO in an empty-trayed, closed drive.
  CdRomTest() {
    drive_test::write_pattern_image(dir / "disc.iso", kDiscSectors, kCdUserBytes);
    CdRomOptions options;
    options.medium = {CdMediumConfig::Kind::iso, dir / "disc.iso"};
    start(options);
  }
};

TEST_F(CdRomTest, ReadsDeliverIsoSectorsInWholeSectorBlocksWithinTheLimit) {
  struct Case {
    Cdb packet;
    std::uint16_t limit;
    std::uint32_t lba;
    std::uint32_t count;
  };
  // 0x2000 allows 8192 bytes, four whole sectors a block; 3000 fits only one 2048-byte sector, so
  // each block is one sector; a count of zero must succeed with no data.
  const Case cases[] = {
      {read12(2, 20), 0xFFFF, 2, 20},
      {read12(0, 5), 0x2000, 0, 5},
      {read10(30, 2), 3000, 30, 2},
      {read12(7, 0), 0xFFFF, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    clock.advance(kSecond);  // let the buffer fill, so that blocks can be large
    const PacketResult r = run(c.packet, c.limit);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data, pattern_sectors(c.lba, c.count));
    for (std::uint32_t block : r.block_sizes) {
      EXPECT_EQ(block % kCdUserBytes, 0u);
      EXPECT_LE(block, c.limit);
    }
  }
  // A limit below one sector cuts sectors into blocks of the limit.
  const PacketResult small = run(read12(3, 1), 1000);
  ASSERT_TRUE(small.good());
  // One 2048-byte sector under a 1000-byte limit: 1000 + 1000 + 48.
  EXPECT_EQ(small.block_sizes, (std::vector<std::uint32_t>{1000, 1000, 48}));
  EXPECT_EQ(small.data, pattern_sectors(3, 1));
}

TEST_F(CdRomTest, AReadTakesASeekAndTheDrivesSectorTime) {
  const DriveTiming& timing = drive->options().timing;
  // Time to read one 2048-byte sector at the drive's read rate.
  const Nanoseconds sector_time = kCdUserBytes * kSecond / timing.read_bytes_per_second;
  const Nanoseconds start = clock.now();
  ASSERT_TRUE(run(read12(20, 10)).good());
  const Nanoseconds elapsed = clock.now() - start;
  // The head starts at LBA 0 after power-on, so the first read pays the seek from 0 to 20 plus ten
  // sector times, with under 1 ms of overhead allowed.
  const Nanoseconds seek = drive->seek_time(0, 20);
  EXPECT_GE(elapsed, seek + 10 * sector_time);
  EXPECT_LT(elapsed, seek + 10 * sector_time + kMillisecond);
  // Reading on from where the head is costs no seek.
  const Nanoseconds again = clock.now();
  // The first read left the head after sector 29, so sector 30 follows on with less than one seek
  // time.
  ASSERT_TRUE(run(read12(30, 2)).good());
  EXPECT_LT(clock.now() - again, timing.seek);
}

TEST_F(CdRomTest, AReadStreamsSectorsToTheHostWhileTheDriveReadsOn) {
  const DriveTiming& timing = drive->options().timing;
  const Nanoseconds sector_time = kCdUserBytes * kSecond / timing.read_bytes_per_second;
  // A link slower than the drive: 1 us a byte, so each sector moves in about
  // 3.7 sector times and the drive has more buffered at every next block.
  constexpr Nanoseconds kWordTime = 2 * kMicrosecond;
  constexpr std::uint32_t kCount = 16;
  // 16 sectors of 1024 words at 2 us a word: 32768 us on the wire.
  const Nanoseconds wire_time = kCount * kCdUserBytes / 2 * kWordTime;
  host.set_word_time(kWordTime);
  const Nanoseconds start = clock.now();
  const PacketResult r = run(read12(8, kCount));
  const Nanoseconds elapsed = clock.now() - start;
  ASSERT_TRUE(r.good());
  EXPECT_EQ(r.data, pattern_sectors(8, kCount));
  ASSERT_GE(r.block_sizes.size(), 2u);
  // The second block is larger because the drive read on while the first block crossed the slow
  // link.
  EXPECT_EQ(r.block_sizes.front(), kCdUserBytes);  // the first sector goes out as soon as it is read
  EXPECT_GT(r.block_sizes[1], kCdUserBytes);       // the next ones were read while it moved
  for (std::uint32_t block : r.block_sizes) EXPECT_EQ(block % kCdUserBytes, 0u);
  // Only the first sector is waited for; the link sets the pace after that.
  const Nanoseconds seek = drive->seek_time(0, 8);
  EXPECT_GE(elapsed, seek + sector_time + wire_time);
  // The upper bound allows the command overhead besides the seek, one sector time and the wire
  // time.
  EXPECT_LT(elapsed, seek + timing.command_overhead + sector_time + wire_time + kMillisecond);
}

TEST(CdReadAhead, AReadInTheBufferNeedsNoSeekAndAnythingElseDropsIt) {
  // SEEK(10) to LBA 20 and SET CD SPEED with the read speed field at FFFFh; both are meant to drop
  // the read-ahead buffer.
  const Cdb seek20 = make_packet({scsi_op::seek10, 0, 0, 0, 0, 20});
  const Cdb full_speed = make_packet({scsi_op::set_cd_speed, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  enum class Between { nothing, seek, reset, speed, new_disc };
  struct Case {
    Between between;
    std::uint32_t lba;
    bool seeks;
  };
  // With an 8-sector buffer, a read of sectors 0..3 leaves 4..11 buffered.
  constexpr std::uint32_t kBufferedEnd = 12;
  // Sectors 4 and 9 start in the buffer and 12 is where the head already is, so no seek; 2 lies
  // behind and 13 beyond, and every action between the reads drops the buffer, so those all seek.
  const Case cases[] = {
      {Between::nothing, 4, false},  {Between::nothing, 9, false},  {Between::nothing, 12, false},
      {Between::nothing, 2, true},   {Between::nothing, 13, true},  {Between::seek, 6, true},
      {Between::reset, 6, true},     {Between::speed, 6, true},     {Between::new_disc, 6, true},
  };
  TempDir dir;
  drive_test::write_pattern_image(dir / "disc.iso", kDiscSectors, kCdUserBytes);
  // Each case builds its own drive so no read-ahead state carries between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.between) << " lba " << c.lba);
    Clock clock;
    CdRomOptions options;
    options.medium = {CdMediumConfig::Kind::iso, dir / "disc.iso"};
    options.device.timing.read_ahead_sectors = 8;
    CdRomDrive drive(clock, options);
    IdeCable cable(&drive);
    PacketHost host(cable, clock);
    clock.advance(2 * kSecond);
    ASSERT_TRUE(host.run_packet(read12(0, 4), 0xFFFF).good());
    switch (c.between) {
      case Between::nothing: break;
      case Between::seek: ASSERT_TRUE(host.run_packet(seek20, 0).good()); break;
      case Between::reset: ASSERT_TRUE(host.soft_reset()); break;
      case Between::speed: ASSERT_TRUE(host.run_packet(full_speed, 0).good()); break;
      case Between::new_disc:
        drive.insert(IsoImage::open(dir / "disc.iso"));
        // The new disc raises a unit attention; this TEST UNIT READY takes it so the read below is
        // not refused.
        host.run_packet(make_packet({scsi_op::test_unit_ready}), 0);  // the unit attention
        clock.advance(drive.options().timing.spin_up);
        break;
    }
    clock.advance(100 * kMillisecond);  // time enough to fill the buffer
    const Nanoseconds start = clock.now();
    const PacketResult r = host.run_packet(read12(c.lba, 4), 0xFFFF);
    const Nanoseconds elapsed = clock.now() - start;
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data, pattern_sectors(c.lba, 4));
    // Taking a full seek time or more is the sign that a seek happened.
    EXPECT_EQ(elapsed >= drive.options().timing.seek, c.seeks) << elapsed;
    // Buffered sectors come at once, in one block.
    if (c.lba + 4 <= kBufferedEnd && !c.seeks) {
      EXPECT_EQ(r.block_sizes, std::vector<std::uint32_t>{4 * kCdUserBytes});
    }
  }
}

TEST(CdReadAhead, ATinyBufferStillServesBlocksThatStraddleTwoSectors) {
  TempDir dir;
  drive_test::write_pattern_image(dir / "disc.iso", kDiscSectors, kCdUserBytes);
  Clock clock;
  CdRomOptions options;
  options.medium = {CdMediumConfig::Kind::iso, dir / "disc.iso"};
  // No read-ahead at all, yet a block must still be able to hold the tail of one sector and the
  // head of the next.
  options.device.timing.read_ahead_sectors = 0;
  CdRomDrive drive(clock, options);
  IdeCable cable(&drive);
  PacketHost host(cable, clock);
  clock.advance(2 * kSecond);
  // 1000-byte blocks: the third holds the end of sector 5 and the start of 6.
  const PacketResult r = host.run_packet(read12(5, 3), 1000);
  ASSERT_TRUE(r.good());
  EXPECT_EQ(r.data, pattern_sectors(5, 3));
  // Three sectors are 6144 bytes: six 1000-byte blocks and one of 144.
  EXPECT_EQ(r.block_sizes.size(), 7u);
}

TEST_F(CdRomTest, ReadCdReturnsTheChosenPartsOfEachRawSector) {
  struct Case {
    std::uint8_t fields;
    std::size_t from;
    std::size_t bytes;
  };
  // Each field selection maps to an offset into the 2352-byte raw sector and a length: 0xF8 is
  // everything, 0x10 user data at 16, 0x30 the header from 12 plus user data, 0x18 user data with
  // EDC and ECC.
  const Case cases[] = {
      {0xF8, 0, kCdRawBytes},           // everything
      {0x10, 16, kCdUserBytes},         // user data only
      {0x30, 12, 4 + kCdUserBytes},     // header and user data
      {0x18, 16, kCdRawBytes - 16},     // user data, EDC and ECC
  };
  const std::uint32_t lba = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.fields});
    const PacketResult r = run(read_cd(lba, 2, c.fields), static_cast<std::uint16_t>(c.bytes));
    ASSERT_TRUE(r.good());
    // The limit equals one sector's bytes, so each of the two sectors goes in its own block.
    EXPECT_EQ(r.block_sizes, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.bytes),
                                                         static_cast<std::uint32_t>(c.bytes)}));
    // Builds the expected raw Mode 1 sector for the second sector read (lba + 1) and compares only
    // the second half of the data against the chosen slice.
    std::array<std::uint8_t, kCdRawBytes> raw{};
    const auto user = pattern_block(lba + 1, kCdUserBytes);
    std::copy(user.begin(), user.end(), raw.begin() + 16);
    build_mode1_sector(lba + 1, raw);
    ASSERT_EQ(r.data.size(), 2 * c.bytes);
    EXPECT_TRUE(std::equal(r.data.begin() + static_cast<std::ptrdiff_t>(c.bytes), r.data.end(),
                           raw.begin() + static_cast<std::ptrdiff_t>(c.from)));
  }
  const PacketResult raw = run(read_cd(9, 1, 0xF8), kCdRawBytes);
  ASSERT_TRUE(raw.good());
  ASSERT_EQ(raw.data.size(), kCdRawBytes);
  // The header address is LBA plus 150 frames: 9 + 150 = 159 frames, 2 seconds and 9 frames.
  EXPECT_EQ(raw.data[12], 0x00);  // 00:02:09
  EXPECT_EQ(raw.data[13], 0x02);
  EXPECT_EQ(raw.data[14], 0x09);
  // Byte 15 is the sector mode, 1 for these data sectors.
  EXPECT_EQ(raw.data[15], 0x01);
  // The EDC is stored little-endian after the 16-byte header and 2048 user bytes, computed over
  // bytes 0..2063.
  const std::uint32_t edc = raw.data[2064] | raw.data[2065] << 8 | raw.data[2066] << 16 |
                            static_cast<std::uint32_t>(raw.data[2067]) << 24;
  EXPECT_EQ(edc, drive_test::reference_edc(raw.data.data(), 2064));
}

TEST_F(CdRomTest, ANewDiscRaisesUnitAttentionOnceThenSpinsUp) {
  // A 4-sector image whose pattern starts at 100, so its sector 1 holds pattern_block(101) and
  // cannot be mistaken for the first disc.
  drive_test::write_pattern_image(dir / "other.iso", 4, kCdUserBytes, 100);
  drive->insert(IsoImage::open(dir / "other.iso"));
  EXPECT_TRUE(run(make_packet({scsi_op::inquiry, 0, 0, 0, 36}), 36).good());  // INQUIRY does not report it
  // The first medium command after the change gets UNIT ATTENTION (key 6, ASC 28h).
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready}), 0).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(6, 0x28, 0x00));
  // The second gets NOT READY, becoming ready (04h/01h), until the spin-up time passes.
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready}), 0).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(2, 0x04, 0x01));
  clock.advance(drive->options().timing.spin_up);
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready}), 0).good());
  const PacketResult r = run(read12(1, 1));
  ASSERT_TRUE(r.good());
  EXPECT_EQ(r.data, pattern_block(101, kCdUserBytes));
}

TEST_F(CdRomTest, NoDiscAndAnOpenTrayAreNotReady) {
  struct Case {
    bool open;
    int ascq;
    std::uint8_t medium_type;
  };
  // ASCQ 01h means medium not present with the tray closed and 02h with the tray open; the medium
  // type byte in the mode header differs between the two states as well.
  for (const Case c : {Case{false, 0x01, 0x70}, Case{true, 0x02, 0x71}}) {
    // remove() leaves the tray open; on the second pass the drive is already empty.
    drive->remove();
    if (!c.open) drive->close_tray();
    for (const Cdb& packet : {make_packet({scsi_op::test_unit_ready}), make_packet({scsi_op::read_capacity}), read12(0, 1)}) {
      EXPECT_TRUE(run(packet).check_condition());
      EXPECT_EQ(sense(), std::make_tuple(2, 0x3A, c.ascq));
    }
    // MODE SENSE still answers without a disc.
    const PacketResult mode = run(mode_sense10(0x01, 16));
    ASSERT_TRUE(mode.good());
    EXPECT_EQ(mode.data[2], c.medium_type);
  }
}

TEST_F(CdRomTest, PreventMediumRemovalHoldsTheTrayShut) {
  // PREVENT ALLOW MEDIUM REMOVAL with the prevent bit in byte 4; START STOP UNIT with LoEj alone
  // ejects, with LoEj and Start loads.
  const Cdb prevent = make_packet({scsi_op::prevent_allow, 0, 0, 0, 1});
  const Cdb allow = make_packet({scsi_op::prevent_allow, 0, 0, 0, 0});
  const Cdb eject = make_packet({scsi_op::start_stop_unit, 0, 0, 0, 0x02});
  const Cdb load = make_packet({scsi_op::start_stop_unit, 0, 0, 0, 0x03});
  ASSERT_TRUE(run(prevent).good());
  EXPECT_TRUE(run(eject).check_condition());
  // Ejection is refused with ILLEGAL REQUEST, medium removal prevented (53h/02h), and the eject
  // button is refused in the same way.
  EXPECT_EQ(sense(), std::make_tuple(5, 0x53, 0x02));
  EXPECT_FALSE(drive->open_tray());
  ASSERT_TRUE(run(allow).good());
  ASSERT_TRUE(run(eject).good());
  EXPECT_TRUE(drive->tray_is_open());
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready})).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(2, 0x3A, 0x02));
  ASSERT_TRUE(run(load).good());
  // Loading the disc again counts as a medium change, so the next command sees a unit attention.
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready})).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(6, 0x28, 0x00));
}

TEST_F(CdRomTest, RefusesBadRequestsWithIllegalRequestSense) {
  // The 02h bit of the field byte asks for C2 error information, and a nonzero byte 10 asks for
  // sub-channel data; the drive refuses both as an invalid field.
  Cdb c2 = read_cd(0, 1, 0xF8 | 0x02);
  Cdb subchannel = read_cd(0, 1, 0xF8);
  subchannel[10] = 0x01;
  // The seek packet puts 00001000h, LBA 4096, in bytes 2..5, far past the 32-sector disc; mode
  // page 05h exists only on the recorder, and C1h asks for saved values of page 01h.
  const std::pair<Cdb, std::tuple<int, int, int>> cases[] = {
      {read12(kDiscSectors - 1, 2), {5, 0x21, 0x00}},
      {read10(kDiscSectors, 1), {5, 0x21, 0x00}},
      {make_packet({scsi_op::seek10, 0, 0, 0, 0x10, 0}), {5, 0x21, 0x00}},
      {c2, {5, 0x24, 0x00}},
      {subchannel, {5, 0x24, 0x00}},
      {read_cd(0, 1, 0xF8, 1), {5, 0x64, 0x00}},  // expects CD-DA on a data track
      {make_packet({0x08, 0, 0, 0, 1}), {5, 0x20, 0x00}},  // READ(6) is no ATAPI command
      {write_cmd(scsi_op::write10, 0, 1), {5, 0x20, 0x00}},  // a CD-ROM drive does not write
      {mode_sense10(0x05, 64), {5, 0x24, 0x00}},
      {mode_sense10(0xC1, 64), {5, 0x39, 0x00}},
  };
  for (const auto& [packet, expected] : cases) {
    SCOPED_TRACE(int{packet[0]});
    EXPECT_TRUE(run(packet).check_condition());
    EXPECT_EQ(sense(), expected);
  }
}

TEST_F(CdRomTest, ModePagesAnswerAndTakeChanges) {
  // Page codes with their full size in bytes, page header included.
  const std::pair<std::uint8_t, std::size_t> pages[] = {{0x01, 8}, {0x0D, 8}, {0x0E, 16}, {0x2A, 20}};
  std::size_t all = 8;
  for (const auto& [code, bytes] : pages) {
    const PacketResult r = run(mode_sense10(code, 255));
    ASSERT_TRUE(r.good());
    ASSERT_EQ(r.data.size(), 8 + bytes);
    // The mode data length leaves out its own two bytes: 8 + bytes - 2.
    EXPECT_EQ(be16(r.data, 0), 6 + bytes);
    EXPECT_EQ(r.data[2], 0x01);  // data disc
    EXPECT_EQ(r.data[8], code);
    EXPECT_EQ(r.data[9], bytes - 2);
    // all ends as 8 + 8 + 8 + 16 + 20 = 60 bytes for page 3Fh.
    all += bytes;
  }
  const PacketResult every = run(mode_sense10(0x3F, 255));
  ASSERT_TRUE(every.good());
  EXPECT_EQ(every.data.size(), all);
  // The 6-byte form: the same pages after a 4-byte header.
  const PacketResult six = run(make_packet({scsi_op::mode_sense6, 0, 0x3F, 0, 255}));
  ASSERT_TRUE(six.good());
  ASSERT_EQ(six.data.size(), all - 4);
  EXPECT_EQ(six.data[0], all - 5);
  EXPECT_EQ(six.data[1], 0x01);
  EXPECT_TRUE(std::equal(six.data.begin() + 4, six.data.end(), every.data.begin() + 8));
  const PacketResult capabilities = run(mode_sense10(0x2A, 255));
  EXPECT_GT(be16(capabilities.data, 8 + 8), 2000);  // maximum read speed, KB/s

  // MODE SELECT(10) of the audio control page: port 0 volume to 80h.
  std::vector<std::uint8_t> list(8 + 16, 0);
  const PacketResult audio = run(mode_sense10(0x0E, 255));
  std::copy(audio.data.begin() + 8, audio.data.end(), list.begin() + 8);
  list[8 + 9] = 0x80;
  Cdb select{};
  select[0] = scsi_op::mode_select10;
  // Byte 1 bit 4 is the PF bit; the parameter list length goes in bytes 7..8.
  select[1] = 0x10;
  put_be16(select, 7, static_cast<std::uint16_t>(list.size()));
  const PacketResult selected = run(select, static_cast<std::uint16_t>(list.size()), list);
  ASSERT_TRUE(selected.good());
  // The whole 24-byte list arrives in one data-out block.
  EXPECT_EQ(selected.block_sizes, (std::vector<std::uint32_t>{24}));
  EXPECT_EQ(run(mode_sense10(0x0E, 255)).data[8 + 9], 0x80);

  // The capabilities page cannot be changed.
  std::vector<std::uint8_t> caps(8, 0);
  caps.insert(caps.end(), capabilities.data.begin() + 8, capabilities.data.end());
  put_be16(select, 7, static_cast<std::uint16_t>(caps.size()));
  // Sending back the unchangeable capabilities page is rejected as an invalid field in the
  // parameter list (26h).
  EXPECT_TRUE(run(select, 0xFFFF, caps).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x26, 0x00));
}

class CdRomCueTest : public CdFixture<CdRomDrive> {
 protected:
  CdRomCueTest() {
    // Track 1: 4 data sectors (2048 bytes each); track 2: 3 audio sectors.
    drive_test::write_pattern_image(dir / "data.bin", 4, kCdUserBytes);
    // Audio sectors are stored raw, 2352 bytes each, with a pattern base of 500 so they differ
    // from the data track.
    std::vector<std::uint8_t> audio;
    for (std::uint32_t i = 0; i < 3; ++i) {
      const auto s = pattern_block(500 + i, kCdRawBytes);
      audio.insert(audio.end(), s.begin(), s.end());
    }
    drive_test::write_file(dir / "audio.bin", audio);
    const std::string cue =
        "FILE data.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
        "FILE audio.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n";
    drive_test::write_file(dir / "disc.cue", {cue.begin(), cue.end()});
    CdRomOptions options;
    options.medium = {CdMediumConfig::Kind::cue_bin, dir / "disc.cue"};
    start(options);
  }
};

TEST_F(CdRomCueTest, TableOfContentsListsDataAndAudioTracks) {
  Cdb toc{};
  toc[0] = scsi_op::read_toc;
  put_be16(toc, 7, 100);
  const PacketResult lba = run(toc);
  ASSERT_TRUE(lba.good());
  // TOC header: data length 1Ah = 2 + 3 descriptors of 8 bytes, first track 1, last track 2;
  // control 14h marks the data track, 10h the audio track and the lead-out AAh, whose address is
  // 7, the sector count.
  const std::vector<std::uint8_t> expected = {
      0x00, 0x1A, 1, 2,
      0, 0x14, 1, 0, 0, 0, 0, 0,
      0, 0x10, 2, 0, 0, 0, 0, 4,
      0, 0x10, 0xAA, 0, 0, 0, 0, 7};
  EXPECT_EQ(lba.data, expected);
  toc[1] = 0x02;  // MSF
  toc[6] = 0xAA;  // the lead-out only
  const PacketResult msf = run(toc);
  ASSERT_TRUE(msf.good());
  // In MSF form the lead-out at LBA 7 becomes 157 frames, 00:02:07.
  EXPECT_EQ(msf.data, (std::vector<std::uint8_t>{0x00, 0x0A, 1, 2, 0, 0x10, 0xAA, 0, 0, 0, 2, 7}));
  // READ CAPACITY reports the last LBA, 6 for a 7-sector disc.
  EXPECT_EQ(be32(run(make_packet({scsi_op::read_capacity}), 8).data, 0), 6u);
}

TEST_F(CdRomCueTest, AudioSectorsAreReadRawOnly) {
  // Sectors 3..4 cross into the audio track at 4, so a data read fails with ILLEGAL MODE FOR THIS
  // TRACK (64h).
  EXPECT_TRUE(run(read10(3, 2)).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x64, 0x00));
  // Expected type 1 asks for CD-DA; sector 5 is the second audio sector, pattern 501.
  const PacketResult raw = run(read_cd(5, 1, 0xF8, 1), kCdRawBytes);
  ASSERT_TRUE(raw.good());
  EXPECT_EQ(raw.data, pattern_block(501, kCdRawBytes));
}

// A disc with a data track and two audio tracks of 300 sectors (4 s) each,
// a catalogue number and one ISRC.
class CdAudioTest : public CdFixture<CdRomDrive> {
 protected:
  // Track 2 covers LBA 4..303 and track 3 LBA 304..603, the cue index 00:04:00 being 300 sectors
  // into audio.bin.
  static constexpr std::uint32_t kTrackSectors = 300;
  static constexpr std::uint32_t kAudioStart = 4;  // after 4 data sectors
  CdAudioTest() {
    drive_test::write_pattern_image(dir / "data.bin", kAudioStart, kCdUserBytes);
    drive_test::write_file(dir / "audio.bin", audio_sectors(0, 2 * kTrackSectors));
    const std::string cue =
        "CATALOG 4006381333931\n"
        "FILE data.bin BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
        "FILE audio.bin BINARY\n TRACK 02 AUDIO\n  ISRC DEXY19900042\n  INDEX 01 00:00:00\n"
        " TRACK 03 AUDIO\n  INDEX 01 00:04:00\n";
    drive_test::write_file(dir / "disc.cue", {cue.begin(), cue.end()});
    CdRomOptions options;
    options.medium = {CdMediumConfig::Kind::cue_bin, dir / "disc.cue"};
    start(options);
    drive->set_audio_output([this](std::span<const std::uint8_t> sector) {
      played.insert(played.end(), sector.begin(), sector.end());
    });
  }
  // Expected raw audio bytes: sector i of audio.bin is pattern_block(700 + i, 2352).
  static std::vector<std::uint8_t> audio_sectors(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = first; i < first + count; ++i) {
      const auto s = pattern_block(700 + i, kCdRawBytes);
      bytes.insert(bytes.end(), s.begin(), s.end());
    }
    return bytes;
  }
  static Cdb play_msf(std::uint32_t start_lba, std::uint32_t end_lba) {
    const Msf a = lba_to_msf(start_lba);
    const Msf b = lba_to_msf(end_lba);
    // PLAY AUDIO MSF takes start and end as minute, second, frame in bytes 3..5 and 6..8.
    return make_packet({scsi_op::play_audio_msf, 0, 0, a.minute, a.second, a.frame, b.minute, b.second, b.frame});
  }
  static Cdb sub_channel(std::uint8_t format, bool msf = false, std::uint8_t track = 0) {
    // Byte 1 bit 1 asks for MSF addresses, byte 2 bit 6 for Q sub-channel data, byte 3 is the
    // format, byte 6 the track and byte 8 an allocation of 24 bytes.
    Cdb cdb = make_packet({scsi_op::read_sub_channel, static_cast<std::uint8_t>(msf ? 2 : 0), 0x40, format, 0, 0,
                           track, 0, 24});
    return cdb;
  }
  // Audio status and absolute LBA of the current position.
  std::pair<int, std::uint32_t> position() {
    const PacketResult r = run(sub_channel(1));
    EXPECT_TRUE(r.good());
    if (r.data.size() < 16) return {-1, 0};
    // Byte 1 of the reply is the audio status and bytes 8..11 the absolute address.
    return {r.data[1], be32(r.data, 8)};
  }
  std::vector<std::uint8_t> played;
};

TEST_F(CdAudioTest, PlayAdvancesSeventyFiveSectorsASecondAndPlaysTheSamplesBitExact) {
  const std::uint32_t start = kAudioStart + kTrackSectors;  // track 3
  ASSERT_TRUE(run(play_msf(start, start + kTrackSectors)).good());
  clock.advance(2 * kSecond);
  const auto [status, lba] = position();
  EXPECT_EQ(status, 0x11);
  // 2 s at 75 sectors a second is 150 sectors past 304, less about 5 for the seek, within 6.
  EXPECT_NEAR(static_cast<double>(lba), start + 150.0 - 5, 6) << "two seconds less the seek";
  const PacketResult msf = run(sub_channel(1, true));
  const Msf at = lba_to_msf(lba);
  EXPECT_EQ(msf.data[6], 3) << "track";
  EXPECT_EQ((std::vector<std::uint8_t>(msf.data.begin() + 9, msf.data.begin() + 12)),
            (std::vector<std::uint8_t>{at.minute, at.second, at.frame}));
  const std::uint32_t relative = lba - start;
  // Relative MSF counts from the track start without the 150-frame offset absolute addresses
  // carry.
  EXPECT_EQ(msf.data[13] * 60 * 75 + msf.data[14] * 75 + msf.data[15], relative) << "relative MSF has no 2 s offset";
  // At 5 s the 300-sector track is long done.
  clock.advance(3 * kSecond);
  EXPECT_EQ(position().first, 0x13) << "completed, once";
  EXPECT_EQ(position().first, 0x15);
  // The output must have received exactly track 3, sector by sector.
  EXPECT_EQ(played, audio_sectors(kTrackSectors, kTrackSectors));
}

TEST_F(CdAudioTest, PauseHoldsThePositionAndResumeGoesOnFromIt) {
  // PAUSE/RESUME: bit 0 of byte 8 clear pauses, set resumes.
  const Cdb pause = make_packet({scsi_op::pause_resume, 0, 0, 0, 0, 0, 0, 0, 0});
  const Cdb resume = make_packet({scsi_op::pause_resume, 0, 0, 0, 0, 0, 0, 0, 1});
  // Pausing with nothing playing is a command sequence error (2Ch).
  EXPECT_TRUE(run(pause).check_condition()) << "nothing plays";
  EXPECT_EQ(sense(), std::make_tuple(5, 0x2C, 0x00));
  ASSERT_TRUE(run(play_msf(kAudioStart, kAudioStart + kTrackSectors)).good());
  clock.advance(kSecond);
  ASSERT_TRUE(run(pause).good());
  const auto [status, held] = position();
  EXPECT_EQ(status, 0x12);
  clock.advance(10 * kSecond);
  // Ten seconds of pause leave the position unchanged.
  EXPECT_EQ(position().second, held);
  ASSERT_TRUE(run(resume).good());
  clock.advance(10 * kSecond);
  EXPECT_EQ(position().first, 0x13);
  EXPECT_EQ(played, audio_sectors(0, kTrackSectors)) << "nothing lost or repeated across the pause";
}

TEST_F(CdAudioTest, StopEndsThePlay) {
  ASSERT_TRUE(run(play_msf(kAudioStart, kAudioStart + kTrackSectors)).good());
  clock.advance(kSecond);
  // START STOP UNIT with Start and LoEj clear stops the disc; the status then reads none, not
  // completed.
  ASSERT_TRUE(run(make_packet({scsi_op::start_stop_unit, 0, 0, 0, 0x00})).good());
  EXPECT_EQ(position().first, 0x15);
}

TEST_F(CdAudioTest, PlayCommandsRefuseDataTracksAndAddressesOffTheDisc) {
  struct Case {
    const char* name;
    Cdb packet;
    std::tuple<int, int, int> sense;
  };
  // The lead-out of this disc is at LBA 604.
  const std::uint32_t end = kAudioStart + 2 * kTrackSectors;
  // PLAY AUDIO(10) here starts at LBA 2 for 5 sectors, on the data track; PLAY TRACK RELATIVE
  // takes a relative LBA in bytes 2..5, the track in byte 6 and a length in bytes 7..8.
  const Case cases[] = {
      {"msf over the data track", play_msf(0, 10), {5, 0x64, 0x00}},
      {"lba on the data track", make_packet({scsi_op::play_audio10, 0, 0, 0, 0, 2, 0, 0, 5}), {5, 0x64, 0x00}},
      {"past the lead-out", play_msf(end - 1, end + 1), {5, 0x21, 0x00}},
      {"end before start", play_msf(kAudioStart + 10, kAudioStart + 5), {5, 0x24, 0x00}},
      {"no track 9", make_packet({scsi_op::play_track_relative10, 0, 0, 0, 0, 0, 9, 0, 10}), {5, 0x24, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(run(c.packet).check_condition());
    EXPECT_EQ(sense(), c.sense);
  }
  // Ten sectors into track 3 for 20 sectors, so LBA 314..333, audio.bin sectors 310..329.
  const Cdb track3 = make_packet({scsi_op::play_track_relative10, 0, 0, 0, 0, 10, 3, 0, 20});
  ASSERT_TRUE(run(track3).good());
  clock.advance(kSecond);
  EXPECT_EQ(position().first, 0x13);
  EXPECT_EQ(played, audio_sectors(kTrackSectors + 10, 20));
}

TEST_F(CdAudioTest, CatalogueNumberAndIsrcComeFromTheCueSheet) {
  const PacketResult mcn = run(sub_channel(2));
  ASSERT_TRUE(mcn.good());
  // The 80h bit marks the catalogue number as valid; the 13 characters follow from byte 9.
  EXPECT_EQ(mcn.data[8], 0x80);
  EXPECT_EQ(std::string(mcn.data.begin() + 9, mcn.data.begin() + 22), "4006381333931");
  const PacketResult isrc = run(sub_channel(3, false, 2));
  ASSERT_TRUE(isrc.good());
  EXPECT_EQ(isrc.data[6], 2);
  EXPECT_EQ(isrc.data[8], 0x80);
  // The ISRC is 12 characters from byte 9, for the track asked in byte 6.
  EXPECT_EQ(std::string(isrc.data.begin() + 9, isrc.data.begin() + 21), "DEXY19900042");
  const PacketResult none = run(sub_channel(3, false, 3));
  EXPECT_EQ(none.data[8], 0x00) << "track 3 has no ISRC";
}

class CdRecorderTest : public CdFixture<CdRecorder> {
 protected:
  CdRecorderTest() {
    CdRecorderOptions options;
    // A 1000-sector blank disc backed by blank.img, which receives the written sectors.
    options.medium = {CdMediumConfig::Kind::blank, dir / "blank.img", 1000};
    start(options);
  }
};

TEST_F(CdRecorderTest, WritesOntoTheBlankDiscAndReadsThemBack) {
  // 8-byte header plus the write parameters page cut at 58 bytes by the allocation, sent in blocks
  // of at most 50 bytes: 50 then 8.
  const PacketResult page = run(mode_sense10(0x05, 58), 50);
  ASSERT_TRUE(page.good());
  EXPECT_EQ(page.block_sizes, (std::vector<std::uint32_t>{50, 8}));
  EXPECT_EQ(page.data[8], 0x05);
  EXPECT_EQ(page.data[8 + 4], 0x08);  // Mode 1 blocks

  Cdb info{};
  info[0] = scsi_op::read_disc_information;
  put_be16(info, 7, 34);
  EXPECT_EQ(run(info).data[2], 0x00);  // empty disc

  const auto first = pattern_sectors(0, 3);
  // Three sectors, 6144 bytes, under a 4096-byte limit: one block of two sectors and one of one.
  const PacketResult w12 = run(write_cmd(scsi_op::write12, 0, 3), 4096, first);
  ASSERT_TRUE(w12.good());
  EXPECT_EQ(w12.block_sizes, (std::vector<std::uint32_t>{4096, 2048}));
  const auto second = pattern_sectors(3, 1);
  ASSERT_TRUE(run(write_cmd(scsi_op::write10, 3, 1), 0xFFFF, second).good());

  // Four sectors written: last LBA 3.
  EXPECT_EQ(be32(run(make_packet({scsi_op::read_capacity}), 8).data, 0), 3u);
  EXPECT_EQ(run(read12(0, 4)).data, pattern_sectors(0, 4));
  // The image file holds exactly the four sectors written, in order.
  EXPECT_EQ(drive_test::read_file(dir / "blank.img"), pattern_sectors(0, 4));
  EXPECT_EQ(run(info).data[2], 0x05);  // appendable

  Cdb close{};
  close[0] = scsi_op::close_track_session;
  close[1] = 0x01;  // Immed: the drive answers at once and writes on
  // Byte 2 value 2 closes the session.
  close[2] = 0x02;
  ASSERT_TRUE(run(close).good());
  EXPECT_TRUE(run(info).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(2, 0x04, 0x08)) << "long write in progress";
  clock.advance(60 * kSecond);
  EXPECT_EQ(run(info).data[2], 0x0E);
  // After the session is closed no writable address is left, so the write fails with invalid
  // address for write (21h/02h).
  EXPECT_TRUE(run(write_cmd(scsi_op::write10, 4, 1), 0xFFFF, second).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x21, 0x02));
}

TEST_F(CdRecorderTest, RefusesWritesItCannotPlace) {
  // The next writable address on a blank disc is 0, so LBA 999 is refused before any data moves.
  EXPECT_TRUE(run(write_cmd(scsi_op::write10, 999, 2)).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x21, 0x02)) << "not the next writable address";
  // 1001 sectors from 0 run past the 1000-sector disc: plain LBA out of range.
  EXPECT_TRUE(run(write_cmd(scsi_op::write10, 0, 1001)).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x21, 0x00)) << "beyond the disc";
  drive_test::write_pattern_image(dir / "pressed.iso", 4, kCdUserBytes);
  drive->insert(IsoImage::open(dir / "pressed.iso"));
  clock.advance(2 * kSecond);
  run(make_packet({scsi_op::test_unit_ready}));  // takes the unit attention
  EXPECT_TRUE(run(write_cmd(scsi_op::write12, 0, 1)).check_condition());
  // A pressed ISO takes no writes: DATA PROTECT (key 7), write protected (27h).
  EXPECT_EQ(sense(), std::make_tuple(7, 0x27, 0x00));
}

Cdb track_information(std::uint8_t track) {
  Cdb cdb{};
  cdb[0] = scsi_op::read_track_information;
  // Address type 1 in byte 1 makes bytes 2..5 a track number; only the low byte is set here.
  cdb[1] = 0x01;
  cdb[5] = track;
  put_be16(cdb, 7, 28);
  return cdb;
}

Cdb close_cmd(std::uint8_t what, bool immediate) {
  Cdb cdb{};
  cdb[0] = scsi_op::close_track_session;
  cdb[1] = immediate ? 1 : 0;
  cdb[2] = what;
  return cdb;
}

TEST_F(CdRecorderTest, TrackInformationFollowsTheDiscFromBlankToClosed) {
  struct Expect {
    std::uint8_t damage_mode, blank_mode, nwa_valid;
    // Fields of the 28-byte reply: damage and track mode byte 5, blank and data mode byte 6,
    // NWA-valid byte 7, next writable address at 12, free blocks at 16 and track size at 24.
    std::uint32_t nwa, free, size;
  };
  auto check = [&](const Expect& e) {
    const PacketResult r = run(track_information(1));
    ASSERT_TRUE(r.good());
    ASSERT_EQ(r.data.size(), 28u);
    EXPECT_EQ(r.data[5], e.damage_mode);
    EXPECT_EQ(r.data[6], e.blank_mode);
    EXPECT_EQ(r.data[7], e.nwa_valid);
    EXPECT_EQ(be32(r.data, 12), e.nwa);
    EXPECT_EQ(be32(r.data, 16), e.free);
    EXPECT_EQ(be32(r.data, 24), e.size);
  };
  // Blank disc: address 0 writable, all 1000 sectors free.
  check({0x04, 0x41, 1, 0, 1000, 1000});
  ASSERT_TRUE(run(write_cmd(scsi_op::write10, 0, 5), 0xFFFF, pattern_sectors(0, 5)).good());
  // Five sectors written: the next writable address moves to 5, free drops to 995 and the blank
  // bit of byte 6 clears.
  check({0x04, 0x01, 1, 5, 995, 1000});
  const Nanoseconds before = clock.now();
  // Close the track without Immed, so the command itself holds for the closing time.
  ASSERT_TRUE(run(close_cmd(0x01, false)).good());
  EXPECT_GE(clock.now() - before, kSecond) << "closing a track takes its time";
  // A closed track has no next writable address and no free blocks; its size shrinks to the 5
  // sectors written.
  check({0x04, 0x01, 0, 0, 0, 5});
  EXPECT_TRUE(run(write_cmd(scsi_op::write10, 5, 1), 0xFFFF, pattern_sectors(5, 1)).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x21, 0x02)) << "a closed track takes no more";
}

TEST_F(CdRecorderTest, ClosingTheSessionTakesTheLeadInAndLeadOutAtTheWriteSpeed) {
  ASSERT_TRUE(run(write_cmd(scsi_op::write10, 0, 2), 0xFFFF, pattern_sectors(0, 2)).good());
  // Track close with Immed; the 5 s advance lets it finish before the session close is timed.
  ASSERT_TRUE(run(close_cmd(0x01, true)).good());
  clock.advance(5 * kSecond);
  const Nanoseconds start = clock.now();
  ASSERT_TRUE(run(close_cmd(0x02, true)).good());
  // Poll every virtual second until the drive stops answering NOT READY, long write in progress.
  while (run(make_packet({scsi_op::test_unit_ready})).check_condition()) {
    EXPECT_EQ(sense(), std::make_tuple(2, 0x04, 0x08));
    clock.advance(kSecond);
  }
  // 11250 sectors of lead-in and lead-out at 8x: about 19 s.
  const Nanoseconds took = clock.now() - start;
  EXPECT_GT(took, 18 * kSecond);
  EXPECT_LT(took, 21 * kSecond);
  // The session is already closed, so a second close fails.
  EXPECT_TRUE(run(close_cmd(0x02, true)).check_condition()) << "nothing left to close";
}

TEST_F(CdRecorderTest, ReserveTrackSizesTheTrackAndOnlyOnABlankDisc) {
  Cdb reserve{};
  reserve[0] = scsi_op::reserve_track;
  // RESERVE TRACK with a reservation size of 10 sectors in bytes 5..8.
  put_be32(reserve, 5, 10);
  ASSERT_TRUE(run(reserve).good());
  EXPECT_EQ(be32(run(track_information(1)).data, 24), 10u);
  // Byte 6 bit 7 marks the track as reserved.
  EXPECT_EQ(run(track_information(1)).data[6] & 0x80, 0x80) << "reserved";
  // The disc is no longer blank, so a second reservation is a command sequence error.
  EXPECT_TRUE(run(reserve).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x2C, 0x00));
  // Eleven sectors overflow the 10-sector reservation.
  EXPECT_TRUE(run(write_cmd(scsi_op::write10, 0, 11), 0xFFFF, pattern_sectors(0, 11)).check_condition());
}

TEST_F(CdRecorderTest, SetCdSpeedShowsTheWriteSpeedInTheCapabilitiesPage) {
  const PacketResult before = run(mode_sense10(0x2A, 30));
  ASSERT_TRUE(before.good());
  ASSERT_EQ(before.data.size(), 30u);
  EXPECT_EQ(before.data[8], 0x2A);
  // Page length 14h is 20, the 22-byte recorder form less its 2-byte header.
  EXPECT_EQ(before.data[9], 0x14) << "22-byte page with the write speeds";
  EXPECT_EQ(before.data[8 + 3] & 0x01, 0x01) << "writes CD-R";
  // Write speeds are big-endian kB/s at page offsets 18 (maximum) and 20 (current); 1411 is the 8x
  // rate.
  EXPECT_EQ(be16(before.data, 8 + 18), 1411) << "8x maximum";
  EXPECT_EQ(be16(before.data, 8 + 20), 1411) << "8x current";
  // 512 kB/s is almost 3x: whole speeds only, rounded down.
  ASSERT_TRUE(run(make_packet({scsi_op::set_cd_speed, 0, 0xFF, 0xFF, 0x02, 0x00})).good());
  const PacketResult after = run(mode_sense10(0x2A, 30));
  EXPECT_EQ(be16(after.data, 8 + 20), 352) << "2x";
  // Write speed 02C1h is exactly 705 kB/s, which the drive keeps as 4x.
  ASSERT_TRUE(run(make_packet({scsi_op::set_cd_speed, 0, 0xFF, 0xFF, 0x02, 0xC1})).good());
  EXPECT_EQ(be16(run(mode_sense10(0x2A, 30)).data, 8 + 20), 705) << "4x as 705 kB/s";
  // The maximum write speed stays at 8x whatever speed is set.
  EXPECT_EQ(be16(after.data, 8 + 18), 1411);
}

// The write buffer: a host slower than the laser runs it dry.
class CdRecorderBufferTest : public CdFixture<CdRecorder> {
 protected:
  // A 64-sector buffer, 131072 bytes, so recording starts after four 16-sector commands.
  static constexpr std::uint32_t kBuffer = 64 * kCdUserBytes;
  CdRecorderBufferTest() {
    CdRecorderOptions options;
    options.medium = {CdMediumConfig::Kind::blank, dir / "blank.img", 5000};
    options.write_buffer_bytes = kBuffer;
    start(options);
  }
  // Writes `blocks` sectors from `lba` in commands of 16 sectors, pausing
  // between commands; false at the first that fails.
  bool write_paced(std::uint32_t lba, std::uint32_t blocks, Nanoseconds pause) {
    // blocks should be a multiple of 16; each command writes the next 16 sectors in order from
    // lba.
    for (std::uint32_t done = 0; done < blocks; done += 16) {
      if (!run(write_cmd(scsi_op::write10, lba + done, 16), 0xFFFF, pattern_sectors(lba + done, 16)).good()) {
        return false;
      }
      clock.advance(pause);
    }
    return true;
  }
};

TEST_F(CdRecorderBufferTest, AHostThatKeepsUpRecordsAtTheWriteSpeed) {
  // 16 sectors take 26.7 ms to record at 8x; the host brings them every 10 ms.
  const Nanoseconds start = clock.now();
  ASSERT_TRUE(write_paced(0, 320, 10 * kMillisecond));
  Cdb sync{};
  sync[0] = scsi_op::synchronize_cache;
  ASSERT_TRUE(run(sync).good());
  // SYNCHRONIZE CACHE writes out whatever the buffer still holds, leaving it empty.
  EXPECT_EQ(drive->buffer_level(), 0u);
  // Recording paced the host once the buffer was full: 320 sectors at 8x.
  const Nanoseconds took = clock.now() - start;
  // 320 * 2048 bytes at 8 * 153600 bytes a second is about 533 ms, allowed 100 ms less.
  EXPECT_GT(took, 320 * kCdUserBytes * kSecond / (8 * 153600) - 100 * kMillisecond);
  // Closes track and session with Immed; 60 s of virtual time lets both finish before the image is
  // compared.
  ASSERT_TRUE(run(close_cmd(0x03, true)).good());
  clock.advance(60 * kSecond);
  EXPECT_EQ(drive_test::read_file(dir / "blank.img"), pattern_sectors(0, 320));
}

TEST_F(CdRecorderBufferTest, AHostSlowerThanTheLaserUnderrunsAndSpoilsTheTrack) {
  // 16 sectors every 40 ms is less than 8x: once recording starts the buffer empties.
  EXPECT_FALSE(write_paced(0, 640, 40 * kMillisecond));
  // The failing write reports MEDIUM ERROR (key 3, ASC 0Ch).
  EXPECT_EQ(sense(), std::make_tuple(3, 0x0C, 0x09));
  const PacketResult track = run(track_information(1));
  // Byte 5 bit 5 flags the spoiled track as damaged.
  EXPECT_EQ(track.data[5] & 0x20, 0x20) << "damaged";
  EXPECT_EQ(track.data[7], 0) << "no next writable address";
  // The disc's sector count is where a write would go next; even there the spoiled track refuses
  // it.
  const std::uint32_t written = drive->disc()->sector_count();
  EXPECT_TRUE(run(write_cmd(scsi_op::write10, written, 1), 0xFFFF, pattern_sectors(written, 1)).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x21, 0x02));
}

TEST_F(CdRecorderBufferTest, ADiscSmallerThanTheBufferNeverUnderruns) {
  // 48 sectors never fill the 64-sector buffer, so recording does not start until the flush and
  // the 500 ms pauses cannot run it dry.
  EXPECT_TRUE(write_paced(0, 48, 500 * kMillisecond));
  Cdb sync{};
  sync[0] = scsi_op::synchronize_cache;
  ASSERT_TRUE(run(sync).good());
}

}  // namespace
}  // namespace sim
