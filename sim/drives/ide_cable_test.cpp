/*
 * Tests the cable with a CD-ROM drive as master and an LS-120 drive as slave. The fixture attaches
 * both and lets two simulated seconds pass, then each test drives the bus through PacketHost: DEV
 * selection, floating reads from an empty or silent position, both kinds of reset, and which
 * drive's INTRQ the adapter sees.
 */
#include "sim/drives/ide_cable.h"

#include <gtest/gtest.h>

#include "sim/drives/cd_drive.h"
#include "sim/drives/ls120_drive.h"
#include "sim/drives/packet_host.h"

namespace sim {
namespace {

constexpr std::uint8_t kStatus = static_cast<std::uint8_t>(CommandRegister::status_command);

class IdeCableTest : public ::testing::Test {
 protected:
  // Only the slave gets options that name its jumper; the master is built with default options and
  // lands in the master slot.
  IdeCableTest() {
    Ls120Options slave_options;
    slave_options.device.jumper = Jumper::slave;
    slave = std::make_unique<Ls120Drive>(clock, slave_options);
    cable.attach(master);
    cable.attach(*slave);
    clock.advance(2 * kSecond);
  }
  // Byte 0 of the INQUIRY data is the device type; 0xFF stands for any packet that does not end
  // well.
  std::uint8_t inquiry_type() {
    const PacketResult r = host.run_packet(make_packet({scsi_op::inquiry, 0, 0, 0, 36}), 36);
    return r.good() ? r.data.at(0) : 0xFF;
  }

  // clock comes before both drives and cable comes before host, because those later members are
  // built from references to the earlier ones.
  Clock clock;
  CdRomDrive master{clock, CdRomOptions{}};
  std::unique_ptr<Ls120Drive> slave;
  IdeCable cable;
  PacketHost host{cable, clock};
};

TEST_F(IdeCableTest, TheDevBitPicksWhichDriveAnswers) {
  EXPECT_EQ(cable.device(Jumper::master), &master);
  EXPECT_EQ(cable.device(Jumper::slave), slave.get());
  host.select(Jumper::slave);
  EXPECT_EQ(cable.selected(), Jumper::slave);
  EXPECT_EQ(inquiry_type(), Ls120Drive::kDeviceType);
  // 0xB0 differs from 0xA0 only by the DEV bit, 10h.
  EXPECT_EQ(host.command_register(CommandRegister::drive_select), 0xB0);
  host.select(Jumper::master);
  EXPECT_EQ(inquiry_type(), CdRomDrive::kDeviceType);
  // Both drives latch every drive-select write.
  EXPECT_EQ(host.command_register(CommandRegister::drive_select), 0xA0);
  // The slave reads back the 0xA0 meant for the master, because both drives latched that write.
  EXPECT_EQ(slave->read_register(6), 0xA0);

  // A command goes to the selected drive only.
  host.select(Jumper::slave);
  // The PACKET command goes only to the slave, so one millisecond later only the slave raises DRQ
  // to ask for the packet bytes.
  host.write(CommandRegister::status_command, ata_command::packet);
  clock.advance(kMillisecond);
  EXPECT_EQ(slave->read_alternate_status() & ata_status::drq, ata_status::drq);
  EXPECT_EQ(master.read_alternate_status() & ata_status::drq, 0);
}

TEST_F(IdeCableTest, AnEmptyOrSilentPositionFloats) {
  cable.detach(Jumper::slave);
  // With the slave slot empty, selecting it leaves no talker, so every register reads as floating.
  host.select(Jumper::slave);
  EXPECT_EQ(cable.read_command_block(kStatus), IdeCable::kFloating);
  EXPECT_EQ(host.alternate_status(), IdeCable::kFloating);
  EXPECT_EQ(cable.read_data(), IdeCable::kFloatingWord);
  EXPECT_FALSE(cable.intrq());

  host.select(Jumper::master);
  master.faults().silent = true;
  EXPECT_EQ(cable.read_command_block(kStatus), IdeCable::kFloating);
  // A silent drive stays silent through a cable reset and a full second of time.
  cable.hard_reset();
  clock.advance(kSecond);
  EXPECT_EQ(cable.read_command_block(kStatus), IdeCable::kFloating);
  EXPECT_FALSE(host.run_packet(make_packet({scsi_op::inquiry, 0, 0, 0, 36}), 36, {}, 100 * kMillisecond).completed);
}

TEST_F(IdeCableTest, ResetsReachBothDrives) {
  enum class Reset { cable, srst };
  for (Reset kind : {Reset::cable, Reset::srst}) {
    // Each round starts with the slave selected, so the check that the master is selected
    // afterwards shows that the reset itself moved the selection.
    host.select(Jumper::slave);
    if (kind == Reset::cable) {
      cable.hard_reset();
    } else {
      host.device_control(device_control::srst);
      // SRST is set and then cleared again with a second write.
      host.device_control(0);
    }
    EXPECT_EQ(cable.selected(), Jumper::master);
    EXPECT_EQ(master.read_alternate_status(), ata_status::bsy);
    EXPECT_EQ(slave->read_alternate_status(), ata_status::bsy);
    clock.advance(10 * kMillisecond);
    for (AtapiDevice* drive : {static_cast<AtapiDevice*>(&master), static_cast<AtapiDevice*>(slave.get())}) {
      // After the reset both drives show the ATAPI signature in the byte-count registers, offsets
      // 4 and 5.
      EXPECT_EQ(drive->read_register(4), kAtapiSignatureLow);
      EXPECT_EQ(drive->read_register(5), kAtapiSignatureHigh);
    }
  }
}

TEST_F(IdeCableTest, OnlyTheSelectedDriveDrivesIntrq) {
  // nIEN is cleared first, so the drive's interrupt is not masked.
  host.device_control(0);
  host.select(Jumper::slave);
  host.write(CommandRegister::status_command, 0xC8);  // refused: ABRT and an interrupt
  clock.advance(kMillisecond);
  EXPECT_TRUE(cable.intrq());
  host.select(Jumper::master);
  // The slave's interrupt is still pending; it drops out of sight only while the master is
  // selected and shows again on reselection.
  EXPECT_FALSE(cable.intrq());
  host.select(Jumper::slave);
  EXPECT_TRUE(cable.intrq());
  // Setting nIEN masks the selected drive's interrupt.
  host.device_control(device_control::n_ien);
  EXPECT_FALSE(cable.intrq());
}

}  // namespace
}  // namespace sim
