/*
 * Drives a CdRomDrive through an IdeCable and a PacketHost and checks the ATAPI register protocol
 * as a host driver sees it. The tests cover reset signatures and busy periods, IDENTIFY PACKET
 * DEVICE, aborting disk-only ATA commands, byte-count-limited data-in blocks, the interrupt reason
 * and INTRQ handshake, sense data, spin-up, background seeks and seek timing. The fixture writes
 * an 8-sector pattern image into a temporary directory, opens the drive on it and attaches the
 * drive to the cable. All parts share one simulated Clock, which moves when a test advances it or
 * when the host polls and waits. Most tests call settle() first so that commands reach a drive
 * that has finished starting up.
 */
#include "sim/drives/atapi_device.h"

#include <gtest/gtest.h>

#include "sim/drives/cd_drive.h"
#include "sim/drives/drive_test_support.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/packet_host.h"

namespace sim {
namespace {

using drive_test::TempDir;

class AtapiCoreTest : public ::testing::Test {
 protected:
  AtapiCoreTest() {
    // Eight sectors of the test pattern, each kCdUserBytes long; the seek and read tests stay
    // inside them.
    drive_test::write_pattern_image(dir / "disc.iso", 8, kCdUserBytes);
    CdRomOptions options;
    options.medium = {CdMediumConfig::Kind::iso, dir / "disc.iso"};
    drive = std::make_unique<CdRomDrive>(clock, options);
    cable.attach(*drive);
  }
  // Moves simulated time on by two seconds so a test starts after the drive's start-up phases; the
  // spin-up test skips this on purpose to catch the drive still becoming ready.
  void settle() { clock.advance(2 * kSecond); }
  // Reads one command-block register through the host; as the phases test checks, reads of
  // registers other than status leave INTRQ as it is.
  std::uint8_t reg(CommandRegister r) { return host.command_register(r); }

  // Members are built in declaration order, so host, which takes the cable and the clock, comes
  // after both; the constructor body, which writes the image and opens the drive, runs after all
  // of them.
  TempDir dir;
  Clock clock;
  std::unique_ptr<CdRomDrive> drive;
  IdeCable cable;
  PacketHost host{cable, clock};
};

TEST_F(AtapiCoreTest, ResetsEndWithThePacketSignatureAfterABusyPeriod) {
  enum class Reset { hard, srst, device_reset_command };
  // Each reset kind starts from the same state: a settled drive with a PACKET command stopped at
  // its packet DRQ.
  for (Reset kind : {Reset::hard, Reset::srst, Reset::device_reset_command}) {
    settle();
    // Leave a command half done: the reset must abandon it.
    host.write(CommandRegister::status_command, ata_command::packet);
    // One millisecond gives the drive time to raise DRQ for the packet; the ASSERT makes sure the
    // reset really interrupts a command in progress.
    clock.advance(kMillisecond);
    ASSERT_EQ(host.alternate_status() & ata_status::drq, ata_status::drq);
    switch (kind) {
      case Reset::hard: cable.hard_reset(); break;
      // SRST is set, held for 10 us, then cleared again.
      case Reset::srst:
        host.device_control(device_control::srst);
        clock.advance(10 * kMicrosecond);
        host.device_control(0);
        break;
      // DEVICE RESET is taken even though the drive is waiting for a packet, unlike other commands
      // (see the last test).
      case Reset::device_reset_command: host.write(CommandRegister::status_command, ata_command::device_reset); break;
    }
    EXPECT_EQ(host.alternate_status(), ata_status::bsy);
    // While BSY every command-block register reads as the status.
    EXPECT_EQ(reg(CommandRegister::byte_count_high), ata_status::bsy);
    // After exactly the configured reset busy time the drive is idle and the status reads 0, so
    // DRDY is clear as well.
    clock.advance(drive->options().timing.reset_busy);
    EXPECT_EQ(host.alternate_status(), 0x00);
    EXPECT_EQ(reg(CommandRegister::interrupt_reason), 0x01);
    EXPECT_EQ(reg(CommandRegister::sector_number), 0x01);
    EXPECT_EQ(reg(CommandRegister::byte_count_low), kAtapiSignatureLow);
    EXPECT_EQ(reg(CommandRegister::byte_count_high), kAtapiSignatureHigh);
    EXPECT_EQ(reg(CommandRegister::error_features), ata_error::diagnostic_passed);
    // A reset does not signal its end with an interrupt.
    EXPECT_FALSE(cable.intrq());
  }
}

TEST_F(AtapiCoreTest, IdentifyPacketDeviceDescribesAnAtapiCdRom) {
  settle();
  // Runs the PIO data-in command and returns the 256 words read.
  const std::vector<std::uint16_t> words = host.identify_packet_device();
  ASSERT_EQ(words.size(), 256u);
  // ATAPI, CD-ROM type, removable, DRQ within 50 us, 12-byte packets.
  EXPECT_EQ(words[0], 0x85C0);
  std::string model;
  // Words 27 to 46 hold 40 model characters, two per word with the first in the high byte; the
  // 22-character name is padded with 18 spaces to fill all 40.
  for (int w = 27; w < 47; ++w) {
    model += static_cast<char>(words[w] >> 8);
    model += static_cast<char>(words[w] & 0xFF);
  }
  EXPECT_EQ(model, "KESTRAL VX-CD24 CD-ROM" + std::string(18, ' '));
  // PIO data-in ends without ERR and without a further interrupt.
  EXPECT_TRUE(host.wait_status(ata_status::bsy | ata_status::drq | ata_status::err, 0));
  EXPECT_FALSE(cable.intrq());
}

TEST_F(AtapiCoreTest, AtaCommandsForDisksAreAborted) {
  settle();
  // Four ATA opcodes meant for disks; SCOPED_TRACE names the one that failed.
  for (std::uint8_t command : {std::uint8_t{0xEC}, std::uint8_t{0x20}, std::uint8_t{0xC8}, std::uint8_t{0x30}}) {
    SCOPED_TRACE(::testing::PrintToString(int{command}));
    host.write(CommandRegister::status_command, command);
    // The abort is reported once BSY drops, with INTRQ raised.
    ASSERT_TRUE(host.wait_status(ata_status::bsy, 0));
    EXPECT_TRUE(cable.intrq());
    EXPECT_EQ(host.status() & ata_status::err, ata_status::err);
    EXPECT_EQ(reg(CommandRegister::error_features) & ata_error::abrt, ata_error::abrt);
    // The status read above acknowledged the interrupt.
    EXPECT_FALSE(cable.intrq());
  }
  // IDENTIFY DEVICE leaves the signature so the host learns what answered.
  EXPECT_EQ(reg(CommandRegister::byte_count_low), kAtapiSignatureLow);
  EXPECT_EQ(reg(CommandRegister::byte_count_high), kAtapiSignatureHigh);
}

// A PIO data phase under a byte-count limit of 0 has no block size the
// drive could keep: the command is aborted before any data moves; a command
// without data does not care.
TEST_F(AtapiCoreTest, ByteCountLimitOfZeroAbortsACommandWithData) {
  settle();
  // The second argument is the byte-count limit the host loads before PACKET; INQUIRY asks for 36
  // bytes, and a limit of 0 leaves no block size.
  const PacketResult with_data = host.run_packet(make_packet({scsi_op::inquiry, 0, 0, 0, 36}), 0);
  EXPECT_TRUE(with_data.check_condition());
  EXPECT_TRUE(with_data.data.empty());
  // The sense key sits in the upper nibble of the error register, so shifting right by 4 isolates
  // it.
  EXPECT_EQ(with_data.error >> 4, sense_key::illegal_request);
  // TEST UNIT READY moves no data, so the same limit does it no harm.
  const PacketResult no_data = host.run_packet(make_packet({scsi_op::test_unit_ready}), 0);
  EXPECT_TRUE(no_data.good());
}

TEST_F(AtapiCoreTest, DataInBlocksKeepToTheHostsByteCountLimit) {
  struct Case {
    std::uint16_t limit;
    std::uint8_t allocation;
    std::vector<std::uint32_t> blocks;
  };
  // Each case lists the byte-count limit, the INQUIRY allocation length and the DRQ block sizes
  // expected. With a limit of 16 and a 36-byte reply the blocks are 16, 16 and 4.
  const Case cases[] = {
      {36, 36, {36}},
      {16, 36, {16, 16, 4}},
      {7, 36, {6, 6, 6, 6, 6, 6}},  // an odd limit gives even blocks
      {5, 5, {5}},                  // the last block may be odd
      {0xFFFF, 36, {36}},
      {36, 96, {36}},               // never more than the reply holds
  };
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const PacketResult result = host.run_packet(make_packet({scsi_op::inquiry, 0, 0, 0, c.allocation}), c.limit);
    ASSERT_TRUE(result.good());
    EXPECT_EQ(result.block_sizes, c.blocks);
    // The reply is at most 36 bytes and is cut to the allocation length, so an allocation of 5
    // gives 5 bytes.
    ASSERT_EQ(result.data.size(), std::min<std::size_t>(c.allocation, 36));
    EXPECT_EQ(result.data[0], CdRomDrive::kDeviceType);
    // The identification text at bytes 8 to 35 is only checked when the allocation covers it.
    if (result.data.size() >= 36) {
      EXPECT_EQ(std::string(result.data.begin() + 8, result.data.begin() + 36),
                "KESTRAL VX-CD24 CD-ROM  1.00");
    }
    // IO and CoD together mark the status phase that ends the command.
    EXPECT_EQ(result.interrupt_reason, interrupt_reason::io | interrupt_reason::cod);
  }
}

TEST_F(AtapiCoreTest, PhasesShowInStatusInterruptReasonAndIntrq) {
  settle();
  host.device_control(0);  // nIEN clear
  // A 36-byte limit written by hand, because this test steps through the protocol itself instead
  // of calling run_packet.
  host.write(CommandRegister::byte_count_low, 36);
  host.write(CommandRegister::byte_count_high, 0);
  host.write(CommandRegister::status_command, ata_command::packet);
  ASSERT_TRUE(host.wait_status(ata_status::bsy | ata_status::drq, ata_status::drq));
  EXPECT_EQ(reg(CommandRegister::interrupt_reason), interrupt_reason::cod);
  EXPECT_FALSE(cable.intrq());  // DRQ for the packet comes without an interrupt
  const Cdb inquiry = make_packet({scsi_op::inquiry, 0, 0, 0, 36});
  // The 12-byte packet goes out as six 16-bit data writes, each with the even-numbered byte in the
  // low half.
  for (std::size_t i = 0; i < inquiry.size(); i += 2) cable.write_data(static_cast<std::uint16_t>(inquiry[i] | inquiry[i + 1] << 8));
  // Once the last packet word is in, the drive is busy with the command.
  EXPECT_EQ(host.alternate_status(), ata_status::bsy);
  ASSERT_TRUE(host.wait_status(ata_status::bsy | ata_status::drq, ata_status::drq));
  EXPECT_TRUE(cable.intrq());
  // IO alone means that data flows to the host.
  EXPECT_EQ(reg(CommandRegister::interrupt_reason), interrupt_reason::io);
  EXPECT_TRUE(cable.intrq());  // reading other registers leaves it
  EXPECT_EQ(host.alternate_status() & ata_status::drq, ata_status::drq);
  EXPECT_TRUE(cable.intrq());  // and so does the alternate status
  // Reading the status register acknowledges the interrupt.
  host.status();
  EXPECT_FALSE(cable.intrq());
  // Eighteen words are the 36 bytes of the single block the limit allows.
  for (int w = 0; w < 18; ++w) cable.read_data();
  ASSERT_TRUE(host.wait_status(ata_status::bsy | ata_status::drq, 0));
  EXPECT_TRUE(cable.intrq());
  EXPECT_EQ(reg(CommandRegister::interrupt_reason), interrupt_reason::io | interrupt_reason::cod);
  EXPECT_EQ(host.status(), ata_status::drdy | ata_status::dsc);
  EXPECT_FALSE(cable.intrq());

  // With nIEN set the line stays low through a whole command.
  host.device_control(device_control::n_ien);
  bool seen = false;
  host.write(CommandRegister::status_command, ata_command::identify_packet_device);
  // Samples INTRQ over 100 host poll intervals while IDENTIFY PACKET DEVICE runs.
  for (int i = 0; i < 100; ++i, clock.advance(PacketHost::kPoll)) seen |= cable.intrq();
  EXPECT_FALSE(seen);
}

TEST_F(AtapiCoreTest, ErrorsLeaveSenseDataForOneRequestSense) {
  settle();
  // An opcode the drive refuses, sent with a limit of 0 because it would move no data.
  const PacketResult failed = host.run_packet(make_packet({0xF0}), 0);
  ASSERT_TRUE(failed.check_condition());
  // Sense key in the high nibble of the error register, ABRT for a refused command.
  EXPECT_EQ(failed.error, sense_key::illegal_request << 4 | ata_error::abrt);

  const PacketResult sense = host.request_sense();
  ASSERT_TRUE(sense.good());
  // Byte 7 counts the 10 bytes that follow it, so 8 + 10 gives the 18 bytes returned.
  ASSERT_EQ(sense.data.size(), 18u);
  EXPECT_EQ(sense.data[0], 0x70);
  EXPECT_EQ(sense.data[2], sense_key::illegal_request);
  EXPECT_EQ(sense.data[7], 10);
  EXPECT_EQ(sense.data[12], 0x20);
  EXPECT_EQ(sense.data[13], 0x00);

  // The first REQUEST SENSE used up the stored sense, so a second one reports no sense and no
  // additional code.
  const PacketResult again = host.request_sense();
  ASSERT_TRUE(again.good());
  EXPECT_EQ(again.data[2], sense_key::no_sense);
  EXPECT_EQ(again.data[12], 0);
}

TEST_F(AtapiCoreTest, SpinUpAnswersNotReadyToTestUnitReadyAndHoldsReadsBusy) {
  // Ten milliseconds after power-up the disc is still spinning up.
  clock.advance(10 * kMillisecond);
  const PacketResult tur = host.run_packet(make_packet({scsi_op::test_unit_ready}), 0);
  ASSERT_TRUE(tur.check_condition());
  EXPECT_EQ(drive->current_sense(), sense::becoming_ready);

  // READ(12) of one sector at LBA 0 with a 0xFFFF limit does not fail during spin-up: the command
  // is held until the drive is ready and then returns sector 0's pattern.
  const PacketResult read = host.run_packet(make_packet({scsi_op::read12, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 0xFFFF);
  ASSERT_TRUE(read.good());
  EXPECT_GE(clock.now(), drive->options().timing.spin_up);
  EXPECT_EQ(read.data, drive_test::pattern_block(0, kCdUserBytes));
}

TEST_F(AtapiCoreTest, SeekCompletesInTheBackgroundWithDsc) {
  settle();
  ASSERT_TRUE(host.run_packet(make_packet({scsi_op::seek10, 0, 0, 0, 0, 6}), 0).good());
  // The command ends at once, while the head is still moving, so DSC reads clear.
  EXPECT_EQ(host.alternate_status() & (ata_status::bsy | ata_status::dsc), 0);
  const Nanoseconds seek_started = clock.now();
  // DSC is set when the seek has completed.
  ASSERT_TRUE(host.wait_status(ata_status::dsc, ata_status::dsc));
  const Nanoseconds seek = drive->seek_time(0, 6);
  EXPECT_GE(seek, drive->options().timing.seek);
  // The wait must lie between half of seek_time(0, 6) and all of it; the seek began before
  // seek_started, while the command was still finishing.
  EXPECT_LE(clock.now() - seek_started, seek);
  EXPECT_GT(clock.now() - seek_started, seek / 2);
}

TEST(AtapiSeekTime, GrowsWithTheDistanceFromTensOfMillisecondsToAFullStroke) {
  Clock clock;
  // Default timings, so the bounds follow whatever DriveTiming defaults to.
  const DriveTiming timing;
  struct Case {
    std::uint32_t from, to;
    Nanoseconds at_least, at_most;
  };
  // A zero distance costs nothing and one sector costs the minimum seek plus at most a
  // millisecond. Longer distances grow toward full_stroke_seek, and 400000 sectors lands exactly
  // on it, so the time is capped there.
  const Case cases[] = {
      {100, 100, 0, 0},
      {100, 101, timing.seek, timing.seek + kMillisecond},
      {0, 150'000, 90 * kMillisecond, 110 * kMillisecond},
      {300'000, 0, 135 * kMillisecond, timing.full_stroke_seek},
      {0, 400'000, timing.full_stroke_seek, timing.full_stroke_seek},
  };
  const CdRomDrive device(clock, CdRomOptions{});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    EXPECT_GE(device.seek_time(c.from, c.to), c.at_least);
    EXPECT_LE(device.seek_time(c.from, c.to), c.at_most);
  }
}

TEST_F(AtapiCoreTest, CommandsAreIgnoredWhileBusyExceptDeviceReset) {
  settle();
  // The second command is written while the drive is still holding the first.
  host.write(CommandRegister::status_command, ata_command::packet);
  host.write(CommandRegister::status_command, ata_command::identify_packet_device);
  clock.advance(kMillisecond);
  // Still the PACKET command: it asks for the packet.
  EXPECT_EQ(reg(CommandRegister::interrupt_reason), interrupt_reason::cod);
  // A byte-count register write made during the packet phase does not show when the register is
  // read back.
  host.write(CommandRegister::byte_count_low, 0x55);
  EXPECT_NE(reg(CommandRegister::byte_count_low), 0x55);
}

}  // namespace
}  // namespace sim
