/*
 * Tests exercise an Ls120Drive and an OtherAtapiDevice through an IdeCable, with a PacketHost that
 * issues ATAPI packets and advances the shared clock while it waits. They check identification,
 * reads and writes against the image file, write protection, medium types and format, and the
 * empty-drive, insertion and eject sequence. Each test builds its drive with start(), so the drive
 * is attached and two seconds have passed before the first packet. Refused commands are checked by
 * their sense key, ASC and ASCQ, and image files in the temporary directory are read back to see
 * what reached them.
 */
#include "sim/drives/ls120_drive.h"

#include <gtest/gtest.h>

#include "sim/drives/drive_test_support.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/other_device.h"
#include "sim/drives/packet_host.h"

namespace sim {
namespace {

using drive_test::pattern_block;
using drive_test::TempDir;

// Test image size in blocks, so READ CAPACITY reports last LBA 63.
constexpr std::uint32_t kBlocks = 64;
constexpr std::uint32_t kBlock = Ls120Drive::kBlockBytes;

// Byte 0 is the opcode, bytes 2–5 the big-endian LBA and bytes 7–8 the block count; rw10(read10,
// 8, 24) covers LBA 8 through 31.
Cdb rw10(std::uint8_t op, std::uint32_t lba, std::uint16_t count) {
  Cdb p{};
  p[0] = op;
  put_be32(p, 2, lba);
  put_be16(p, 7, count);
  return p;
}

std::vector<std::uint8_t> pattern_blocks(std::uint32_t lba, std::uint32_t count) {
  std::vector<std::uint8_t> all;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto b = pattern_block(lba + i, kBlock);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

class Ls120Test : public ::testing::Test {
 protected:
  void start(Ls120Options options) {
    drive = std::make_unique<Ls120Drive>(clock, std::move(options));
    cable.attach(*drive);
    // Lets the clock run past power-up before any packet is sent.
    clock.advance(2 * kSecond);
  }
  void start_with_disk(bool write_protected = false) {
    drive_test::write_pattern_image(dir / "disk.img", kBlocks, kBlock);
    Ls120Options options;
    options.image = dir / "disk.img";
    options.write_protected = write_protected;
    start(options);
  }
  // Fixed-format sense data: the sense key is the low nibble of byte 2, ASC byte 12, ASCQ byte 13.
  std::tuple<int, int, int> sense() {
    const PacketResult r = host.request_sense();
    return {r.data.at(2) & 0x0F, r.data.at(12), r.data.at(13)};
  }
  PacketResult run(const Cdb& packet, std::uint16_t limit, std::span<const std::uint8_t> out = {}) {
    return host.run_packet(packet, limit, out);
  }

  TempDir dir;
  Clock clock;
  std::unique_ptr<Ls120Drive> drive;
  IdeCable cable;
  PacketHost host{cable, clock};
};

TEST_F(Ls120Test, IdentifiesAsARemovableDirectAccessLs120) {
  start_with_disk();
  // Byte 0 is the peripheral device type (00h, direct access), byte 1 bit 7 marks the medium
  // removable, and the product text starts at byte 16.
  const PacketResult r = run(make_packet({scsi_op::inquiry, 0, 0, 0, 36}), 36);
  ASSERT_TRUE(r.good());
  EXPECT_EQ(r.data[0], 0x00);
  EXPECT_EQ(r.data[1], 0x80);
  EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 23), "LS-120 ");
  EXPECT_EQ(host.identify_packet_device().at(0), 0x80C0);
  // READ CAPACITY returns the last LBA, not the count, then the block length.
  const PacketResult capacity = run(make_packet({scsi_op::read_capacity}), 8);
  EXPECT_EQ(be32(capacity.data, 0), kBlocks - 1);
  EXPECT_EQ(be32(capacity.data, 4), kBlock);
}

TEST_F(Ls120Test, WritesReachTheImageAndReadBackInBlocksOfAtMostFourKilobytes) {
  start_with_disk();
  std::vector<std::uint8_t> data(20 * kBlock);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 5);
  // 20 blocks are 10240 bytes; at 4096 bytes per DRQ they arrive as 4096, 4096 and 2048.
  const PacketResult write = run(rw10(scsi_op::write10, 10, 20), static_cast<std::uint16_t>(data.size()), data);
  ASSERT_TRUE(write.good());
  EXPECT_EQ(write.block_sizes, (std::vector<std::uint32_t>{4096, 4096, 2048}));
  // Blocks 8–9 and 30–31 keep the original pattern around the 20 written at LBA 10.
  const PacketResult read = run(rw10(scsi_op::read10, 8, 24), 24 * kBlock);
  ASSERT_TRUE(read.good());
  // A host faster than the disk gets the blocks as the drive reads them.
  for (std::uint32_t size : read.block_sizes) {
    EXPECT_LE(size, 4096u);
    EXPECT_EQ(size % kBlock, 0u);
  }
  std::vector<std::uint8_t> expected = pattern_blocks(8, 2);
  expected.insert(expected.end(), data.begin(), data.end());
  const auto tail = pattern_blocks(30, 2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(read.data, expected);
  const auto file = drive_test::read_file(dir / "disk.img");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 10 * kBlock));
  EXPECT_TRUE(run(rw10(scsi_op::verify10, 0, kBlocks), 0).good());
  // LBA 63 plus two blocks runs past the end: ILLEGAL REQUEST with ASC 21h.
  EXPECT_TRUE(run(rw10(scsi_op::read10, kBlocks - 1, 2), 1024).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(5, 0x21, 0x00));
}

TEST_F(Ls120Test, AWriteProtectedDiskRefusesWritesAndSaysSoInTheModeHeader) {
  start_with_disk(true);
  // In the MODE SENSE(10) header, byte 3 bit 7 is the write-protect flag.
  const PacketResult header = run(make_packet({scsi_op::mode_sense10, 0, 0x01, 0, 0, 0, 0, 0, 255}), 255);
  ASSERT_TRUE(header.good());
  EXPECT_EQ(header.data[3], 0x80);
  // The drive's format command counts as a write too; each one ends in DATA PROTECT (7) with ASC
  // 27h, and the file stays as written.
  for (const Cdb& packet : {rw10(scsi_op::write10, 0, 1), rw10(scsi_op::write_verify10, 0, 1),
                            make_packet({scsi_op::ls120_format, 0, 0x11, 0, 0, 0, 0x29})}) {
    EXPECT_TRUE(run(packet, kBlock, pattern_blocks(0, 1)).check_condition());
    EXPECT_EQ(sense(), std::make_tuple(7, 0x27, 0x00));
  }
  EXPECT_EQ(drive_test::read_file(dir / "disk.img"), pattern_blocks(0, kBlocks));
}

TEST_F(Ls120Test, MediumTypesFollowTheDiskAndFormatClearsIt) {
  struct Case {
    std::uint64_t bytes;
    std::optional<std::array<std::uint8_t, 4>> supported;
    std::uint8_t medium_type;
    std::array<std::uint8_t, 4> listed;
  };
  // Each image size picks the medium; without supported_types the list holds only that disk's
  // code, otherwise the given list is echoed in bytes 12–15 after the 8-byte header and the page
  // code at byte 8.
  const Case cases[] = {
      {1440 * 1024, std::nullopt, 0x20, {0x24, 0, 0, 0}},
      {720 * 1024, std::nullopt, 0x10, {0x11, 0, 0, 0}},
      {1440 * 1024, std::array<std::uint8_t, 4>{0x26, 0x23, 0, 0}, 0x20, {0x26, 0x23, 0, 0}},
  };
  for (const Case& c : cases) {
    drive_test::write_file(dir / "floppy.img", std::vector<std::uint8_t>(c.bytes, 0xE5));
    Ls120Options options;
    options.image = dir / "floppy.img";
    options.supported_types = c.supported;
    start(options);
    const PacketResult page = run(make_packet({scsi_op::mode_sense10, 0, 0x0B, 0, 0, 0, 0, 0, 24}), 24);
    ASSERT_TRUE(page.good());
    EXPECT_EQ(page.data[2], c.medium_type);
    EXPECT_EQ(page.data[8], 0x0B);
    EXPECT_TRUE(std::equal(c.listed.begin(), c.listed.end(), page.data.begin() + 12));
  }
  // Formats the last case's 1.44 MB disk; its file, first filled with E5h, then reads back all
  // zero.
  ASSERT_TRUE(run(make_packet({scsi_op::ls120_format, 0, 0x26, 0, 0, 0, 0x29}), 0).good());
  const auto file = drive_test::read_file(dir / "floppy.img");
  EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Ls120Test, AnEmptyDriveIsNotReadyUntilADiskGoesIn) {
  start(Ls120Options{});
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready}), 0).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(2, 0x3A, 0x01));
  drive_test::write_pattern_image(dir / "disk.img", kBlocks, kBlock);
  ASSERT_TRUE(drive->insert(dir / "disk.img"));
  // A new disk first reports UNIT ATTENTION (6/28h), then becomes ready once the spin-up time has
  // passed.
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready}), 0).check_condition());
  EXPECT_EQ(sense(), std::make_tuple(6, 0x28, 0x00));
  clock.advance(drive->options().timing.spin_up);
  EXPECT_TRUE(run(make_packet({scsi_op::test_unit_ready}), 0).good());
  // With removal prevented, both the eject button and START STOP UNIT with LoEj (byte 4 = 02h) are
  // refused until prevention is lifted.
  ASSERT_TRUE(run(make_packet({scsi_op::prevent_allow, 0, 0, 0, 1}), 0).good());
  EXPECT_FALSE(drive->eject());
  EXPECT_TRUE(run(make_packet({scsi_op::start_stop_unit, 0, 0, 0, 0x02}), 0).check_condition());
  ASSERT_TRUE(run(make_packet({scsi_op::prevent_allow}), 0).good());
  ASSERT_TRUE(run(make_packet({scsi_op::start_stop_unit, 0, 0, 0, 0x02}), 0).good());
  EXPECT_FALSE(drive->has_disk());
}

TEST(OtherAtapiDevice, AnswersIdentificationAsTheTypeItIsAndNothingElse) {
  for (std::uint8_t type : {OtherAtapiDevice::kTape, OtherAtapiDevice::kDirectAccess}) {
    Clock clock;
    OtherDeviceOptions options;
    options.device_type = type;
    OtherAtapiDevice device(clock, options);
    IdeCable cable(&device);
    PacketHost host(cable, clock);
    clock.advance(kSecond);
    const PacketResult inquiry = host.run_packet(make_packet({scsi_op::inquiry, 0, 0, 0, 36}), 36);
    ASSERT_TRUE(inquiry.good());
    EXPECT_EQ(inquiry.data[0], type);
    EXPECT_NE(std::string(inquiry.data.begin() + 16, inquiry.data.begin() + 22), "LS-120");
    // READ(10) is not in the device's command table, so it ends with ASC 20h.
    EXPECT_TRUE(host.run_packet(rw10(scsi_op::read10, 0, 1), 512).check_condition());
    EXPECT_EQ(host.request_sense().data.at(12), 0x20);
  }
}

}  // namespace
}  // namespace sim
