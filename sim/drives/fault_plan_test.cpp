// The fault plan of the drive models, each kind on its own.
#include <gtest/gtest.h>

#include "sim/drives/cd_drive.h"
#include "sim/drives/drive_test_support.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/ls120_drive.h"
#include "sim/drives/packet_host.h"

namespace sim {
namespace {

using drive_test::pattern_block;
using drive_test::TempDir;

const Cdb kTestUnitReady = make_packet({scsi_op::test_unit_ready});
// INQUIRY with allocation length 36 in byte 4.
const Cdb kInquiry = make_packet({scsi_op::inquiry, 0, 0, 0, 36});

// READ(12) with a big-endian LBA in bytes 2..5 and a block count in bytes 6..9; all other bytes
// stay zero.
Cdb read12(std::uint32_t lba, std::uint32_t count) {
  Cdb p{};
  p[0] = scsi_op::read12;
  put_be32(p, 2, lba);
  put_be32(p, 6, count);
  return p;
}

class FaultPlanTest : public ::testing::Test {
 protected:
  // Writes a 32-block pattern image, builds a CD drive around it with the given fault plan,
  // attaches it and lets two simulated seconds pass. The looped tests call this again for each
  // case; the new drive then takes the previous one's place on the cable, and the image is written
  // anew.
  void start(const FaultPlan& faults) {
    drive_test::write_pattern_image(dir / "disc.iso", 32, kCdUserBytes);
    CdRomOptions options;
    options.medium = {CdMediumConfig::Kind::iso, dir / "disc.iso"};
    options.device.faults = faults;
    drive = std::make_unique<CdRomDrive>(clock, options);
    cable.attach(*drive);
    clock.advance(2 * kSecond);
  }
  PacketResult run(const Cdb& packet, std::uint16_t limit = 0xFFFF) { return host.run_packet(packet, limit); }

  // dir is declared first so it is destroyed last, and clock and cable precede host, which is
  // built from them.
  TempDir dir;
  Clock clock;
  std::unique_ptr<CdRomDrive> drive;
  IdeCable cable;
  PacketHost host{cable, clock};
};

TEST_F(FaultPlanTest, BusyAfterPacketHoldsBsyForThePlannedPackets) {
  // A read held up this way still finds its sectors buffered afterwards.
  const std::pair<Cdb, Cdb> cases[] = {{kTestUnitReady, kTestUnitReady}, {read12(4, 4), read12(8, 4)}};
  for (const auto& [held, next] : cases) {
    // The opcode of the held packet tells the failing case apart.
    SCOPED_TRACE(int{held[0]});
    FaultPlan faults;
    faults.busy_after_packet = 50 * kMillisecond;
    faults.busy_packets = 1;
    start(faults);
    Nanoseconds before = clock.now();
    ASSERT_TRUE(run(held).good());
    // busy_packets of 1 holds only the first packet, so the second, sent 10 ms later, ends in
    // under a millisecond.
    EXPECT_GE(clock.now() - before, 50 * kMillisecond);
    clock.advance(10 * kMillisecond);
    before = clock.now();
    ASSERT_TRUE(run(next).good());
    EXPECT_LT(clock.now() - before, kMillisecond);
  }
}

// With an opcode set, only that opcode fails, and only for the planned number of packets. In the
// first case INQUIRY passes, two READ(12)s fail and the third succeeds; with no opcode and a count
// of 0 every packet fails.
TEST_F(FaultPlanTest, PlannedErrorsHitTheChosenPacketsOnly) {
  struct Case {
    std::optional<std::uint8_t> opcode;
    unsigned times;
    std::vector<std::pair<Cdb, bool>> packets_and_failure;
  };
  const Sense planned{sense_key::hardware_error, 0x44, 0x00};
  const Case cases[] = {
      {scsi_op::read12, 2, {{kInquiry, false}, {read12(0, 1), true}, {read12(0, 1), true}, {read12(0, 1), false}}},
      {std::nullopt, 0, {{kInquiry, true}, {kTestUnitReady, true}, {kTestUnitReady, true}}},
  };
  for (const Case& c : cases) {
    FaultPlan faults;
    faults.error = planned;
    faults.error_opcode = c.opcode;
    faults.error_packets = c.times;
    start(faults);
    for (const auto& [packet, fails] : c.packets_and_failure) {
      SCOPED_TRACE(int{packet[0]});
      const PacketResult r = run(packet);
      ASSERT_TRUE(r.completed);
      // completed is checked first: a failing packet still ends with status, as a check condition.
      EXPECT_EQ(r.check_condition(), fails);
      if (!fails) continue;
      // REQUEST SENSE itself is never the planned failure.
      const PacketResult sense = host.request_sense();
      ASSERT_TRUE(sense.good());
      EXPECT_EQ(sense.data[2], planned.key);
      EXPECT_EQ(sense.data[12], planned.asc);
    }
  }
}

TEST_F(FaultPlanTest, ASilentDriveNeverAnswers) {
  FaultPlan faults;
  faults.silent = true;
  start(faults);
  EXPECT_EQ(host.status(), IdeCable::kFloating);
  EXPECT_TRUE(host.identify_packet_device(100 * kMillisecond).empty());
  EXPECT_FALSE(host.run_packet(kInquiry, 36, {}, 100 * kMillisecond).completed);
  EXPECT_EQ(drive->packets_received(), 0u);
}

// The first two packets fail with a becoming-ready sense, and the third answers; packets_received
// counts all three, the refused ones included.
TEST_F(FaultPlanTest, TheDriveAnswersOnlyFromTheNthPacket) {
  FaultPlan faults;
  faults.answer_from_packet = 3;
  start(faults);
  for (int packet = 1; packet <= 2; ++packet) {
    EXPECT_TRUE(run(kInquiry, 36).check_condition());
    EXPECT_EQ(drive->current_sense(), sense::becoming_ready);
  }
  const PacketResult third = run(kInquiry, 36);
  ASSERT_TRUE(third.good());
  EXPECT_EQ(third.data[0], CdRomDrive::kDeviceType);
  EXPECT_EQ(drive->packets_received(), 3u);
}

TEST_F(FaultPlanTest, ABadSectorRangeEndsAReadWithMediumErrorAfterTheGoodSectors) {
  FaultPlan faults;
  faults.bad_sectors = SectorRange{10, 3};
  start(faults);
  // Blocks 8..13 are asked for and bad blocks 10..12 lie inside them, so blocks 8 and 9 arrive
  // before the medium error.
  const PacketResult r = run(read12(8, 6), 2048);
  ASSERT_TRUE(r.check_condition());
  EXPECT_EQ(r.error >> 4, sense_key::medium_error);
  std::vector<std::uint8_t> good = pattern_block(8, kCdUserBytes);
  const auto nine = pattern_block(9, kCdUserBytes);
  good.insert(good.end(), nine.begin(), nine.end());
  EXPECT_EQ(r.data, good);
  const PacketResult sense = host.request_sense();
  EXPECT_EQ(sense.data[0], 0xF0);  // information field valid
  EXPECT_EQ(sense.data[2], sense_key::medium_error);
  // Bytes 3..6 hold the first bad block, 10.
  EXPECT_EQ(be32(sense.data, 3), 10u);
  EXPECT_EQ(sense.data[12], 0x11);
  // Reading again from the buffer in front of them meets them again.
  clock.advance(100 * kMillisecond);
  // Starting at 9, only block 9 comes back before the error, even though it was read ahead by the
  // earlier command.
  const PacketResult again = run(read12(9, 3));
  ASSERT_TRUE(again.check_condition());
  EXPECT_EQ(again.data, nine);
  // Blocks 13..16 lie past the bad range and read normally.
  EXPECT_TRUE(run(read12(13, 4)).good());
}

TEST(Ls120FaultPlan, ABadBlockRangeFailsWritesWithWriteError) {
  TempDir dir;
  drive_test::write_pattern_image(dir / "disk.img", 16, Ls120Drive::kBlockBytes);
  Clock clock;
  Ls120Options options;
  options.image = dir / "disk.img";
  // Block 4 is bad, so a write of blocks 2..5 gets through blocks 2 and 3 only.
  options.device.faults.bad_sectors = SectorRange{4, 1};
  Ls120Drive drive(clock, options);
  IdeCable cable(&drive);
  PacketHost host(cable, clock);
  clock.advance(2 * kSecond);
  Cdb write{};
  write[0] = scsi_op::write10;
  put_be32(write, 2, 2);
  // WRITE(10) takes the LBA in bytes 2..5 and a 16-bit count in bytes 7..8.
  put_be16(write, 7, 4);
  const std::vector<std::uint8_t> data(4 * Ls120Drive::kBlockBytes, 0x5A);
  const PacketResult r = host.run_packet(write, 2048, data);
  ASSERT_TRUE(r.check_condition());
  // Two 512-byte blocks, 1024 bytes in one transfer, go out before the error.
  EXPECT_EQ(r.block_sizes, (std::vector<std::uint32_t>{1024}));
  const PacketResult sense = host.request_sense();
  EXPECT_EQ(sense.data[2], sense_key::medium_error);
  EXPECT_EQ(sense.data[12], 0x0C);
  // The blocks before the bad one were written, the rest left alone.
  const auto file = drive_test::read_file(dir / "disk.img");
  EXPECT_EQ(file[2 * 512], 0x5A);
  EXPECT_EQ(file[3 * 512 + 511], 0x5A);
  // Block 5 lies past the bad block and keeps its original pattern.
  EXPECT_EQ(file[5 * 512 + 4], pattern_block(5, 512)[4]);
}

}  // namespace
}  // namespace sim
