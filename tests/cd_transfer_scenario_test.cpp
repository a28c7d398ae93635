// Data transfers through the whole simulated PC: the driver booted as
// Windows 95 would, requests from the port layer through the CD handler to
// the drive, in each transfer mode, with the port layer's verifier on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "sim/machine/boot.h"
#include "sim/machine/machine.h"

namespace {

namespace fs = std::filesystem;

// User bytes in a cooked sector, and the size of a raw sector as READ CD returns it.
constexpr std::uint32_t kSector = 2048;
constexpr std::uint32_t kRawSector = 2352;
// The ISO written in SetUp holds 200 sectors, so LBA 199 is its last block.
constexpr std::uint32_t kDiscSectors = 200;

// Each byte depends on its absolute offset and on its sector number. Offset 0 gives 5, while
// offset 2048 (the first byte of sector 1) gives 59410 mod 256 = 18. A block read from the wrong
// LBA therefore fails the comparison.
std::uint8_t disc_byte(std::uint64_t at) { return static_cast<std::uint8_t>(at * 29 + (at / kSector) * 13 + 5); }

// These are the bytes starting at lba * 2048. They are used to write the ISO, as data for writes
// to the blank disc, and as the expected result of reads.
std::vector<std::uint8_t> disc_bytes(std::uint32_t lba, std::uint32_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::uint32_t i = 0; i < length; ++i) bytes[i] = disc_byte(std::uint64_t{lba} * kSector + i);
  return bytes;
}

// Reads the whole file so it can be compared with what was written to the blank disc.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The data buffer starts zeroed, so bytes the transfer never fills stay 0.
sim::Request transfer(std::vector<std::uint8_t> cdb, std::uint32_t length, ULONG flags) {
  sim::Request r;
  r.cdb = std::move(cdb);
  r.data.assign(length, 0);
  r.flags = flags;
  return r;
}

// The LBA goes big-endian into bytes 2 to 5 and the block count into bytes 7 and 8. For example,
// cdb10(0x28, 37, 24) gives {0x28, 0, 0, 0, 0, 37, 0, 0, 24, 0}.
std::vector<std::uint8_t> cdb10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t blocks) {
  return {opcode,
          0,
          static_cast<std::uint8_t>(lba >> 24),
          static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8),
          static_cast<std::uint8_t>(lba),
          0,
          static_cast<std::uint8_t>(blocks >> 8),
          static_cast<std::uint8_t>(blocks),
          0};
}

class CdTransferScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name includes the process id, so test runs in parallel do not share files.
    dir_ = fs::path(::testing::TempDir()) / ("cd-transfer-scenario-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(iso(), std::ios::binary)
        .write(reinterpret_cast<const char*>(disc_bytes(0, kDiscSectors * kSector).data()), kDiscSectors * kSector);
    // Removing any blank image left behind means each run starts with an empty disc.
    fs::remove(blank());
  }
  void TearDown() override {
    if (machine_) {
      // Pending timer calls run before the verifier is checked, so a breach from a late call is
      // still seen. The machine is destroyed before its files are removed.
      machine_->port_layer.run_timers();
      EXPECT_TRUE(machine_->port_layer.breaches().empty()) << machine_->port_layer.breaches().front();
    }
    machine_.reset();
    fs::remove_all(dir_);
  }

  fs::path iso() const { return dir_ / "disc.iso"; }
  fs::path blank() const { return dir_ / "blank.bin"; }

  sim::BootReport report_;

  // Boots a machine of the given kind with the drive and disc, the drive
  // spun up and its unit attention taken.
  sim::Machine& boot(const char* kind, sim::DriveKind drive, const sim::CdMediumConfig& medium) {
    // The built-in machine is copied before the drive is changed. Spin-up is set to zero so the
    // first commands do not wait.
    sim::MachineConfig config = *sim::builtin_machine(kind);
    config.drive->kind = drive;
    config.drive->medium = medium;
    config.drive->device.timing.spin_up = 0;
    machine_ = std::make_unique<sim::Machine>(config);
    report_ = sim::boot_driver(*machine_);
    EXPECT_EQ(report_.result, 0u) << sim::result_meaning(report_.result);
    // Clearing the unit attention keeps the test's first command from ending CHECK CONDITION.
    machine_->drive()->clear_unit_attention();
    return *machine_;
  }

 private:
  fs::path dir_;
  std::unique_ptr<sim::Machine> machine_;
};

struct ModeCase {
  const char* kind;
  const char* mode;
  ksparide::BlockRead block_read;
};

class ReadInEveryMode : public CdTransferScenario, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReadInEveryMode, BlocksArriveIntact) {
  sim::Machine& machine = boot(GetParam().kind, sim::DriveKind::cdrom, {sim::CdMediumConfig::Kind::iso, iso()});
  // Each machine kind must leave the block-read routine that belongs to its transfer mode.
  ASSERT_EQ(ksparide::adapter.block_read_routine, GetParam().block_read) << "mode " << int{report_.transfer_mode};
  // The buffer starts inside a page, so blocks straddle scattered pages.
  machine.port_layer.options().buffer_page_offset = 2000;

  const sim::Result read = machine.port_layer.execute(transfer(cdb10(0x28, 37, 24), 24 * kSector, SRB_FLAGS_DATA_IN));
  EXPECT_EQ(read.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(read.data == disc_bytes(37, 24 * kSector));

  // READ CD at LBA 90 for 3 raw sectors. Each sector's 2048 user bytes start 16 bytes in, after
  // the 12-byte sync pattern and the 4-byte header.
  const sim::Result raw = machine.port_layer.execute(
      transfer({0xBE, 0, 0, 0, 0, 90, 0, 0, 3, 0xF8, 0, 0}, 3 * kRawSector, SRB_FLAGS_DATA_IN));
  EXPECT_EQ(raw.srb_status, SRB_STATUS_SUCCESS);
  constexpr std::uint32_t kUserDataAt = 16;
  for (std::uint32_t s = 0; s < 3; ++s) {
    const auto user = raw.data.begin() + s * kRawSector + kUserDataAt;
    EXPECT_TRUE(std::equal(user, user + kSector, disc_bytes(90 + s, kSector).begin())) << "sector " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadInEveryMode,
                         ::testing::Values(ModeCase{"spp", "nibble", ksparide::BlockRead::nibble},
                                           ModeCase{"ps2", "byte", ksparide::BlockRead::byte},
                                           ModeCase{"epp", "EPP", ksparide::BlockRead::epp}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(CdTransferScenario, WriteLandsOnTheBlankDiscAndReadsBack) {
  // This ECP machine has a recorder and an empty blank disc.
  sim::Machine& machine =
      boot("ecp", sim::DriveKind::cdr, {sim::CdMediumConfig::Kind::blank, blank()});
  machine.port_layer.options().buffer_page_offset = 3000;

  sim::Request write10 = transfer(cdb10(0x2A, 0, 6), 6 * kSector, SRB_FLAGS_DATA_OUT);
  // Sectors 50 to 55 of the pattern are written to LBA 0. Since the pattern depends on the
  // absolute offset, what lands in the image differs from a copy of sectors 0 to 5.
  write10.data = disc_bytes(50, 6 * kSector);
  EXPECT_EQ(machine.port_layer.execute(write10).srb_status, SRB_STATUS_SUCCESS);

  // WRITE(12) continues the track.
  sim::Request write12 =
      transfer({0xAA, 0, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0}, 2 * kSector, SRB_FLAGS_DATA_OUT);
  write12.data = disc_bytes(56, 2 * kSector);
  EXPECT_EQ(machine.port_layer.execute(write12).srb_status, SRB_STATUS_SUCCESS);

  // The image file must hold exactly the 8 sectors written, in order.
  EXPECT_TRUE(file_bytes(blank()) == disc_bytes(50, 8 * kSector));
  const sim::Result back = machine.port_layer.execute(transfer(cdb10(0x28, 0, 8), 8 * kSector, SRB_FLAGS_DATA_IN));
  EXPECT_EQ(back.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(back.data == disc_bytes(50, 8 * kSector));
}

TEST_F(CdTransferScenario, ReadingPastTheDiscEndGetsTheDriveSense) {
  sim::Machine& machine = boot("ps2", sim::DriveKind::cdrom, {sim::CdMediumConfig::Kind::iso, iso()});
  // A read of 2 blocks from LBA 199 runs one block past the last sector of the disc.
  const sim::Result r =
      machine.port_layer.execute(transfer(cdb10(0x28, kDiscSectors - 1, 2), 2 * kSector, SRB_FLAGS_DATA_IN));
  EXPECT_EQ(r.srb_status, SRB_STATUS_ERROR);
  EXPECT_EQ(r.scsi_status, SCSISTAT_CHECK_CONDITION);
  ASSERT_GE(r.sense.size(), 14u) << "the port layer fetched the sense";
  // Sense key 5 with ASC 0x21, as the drive reports it through the port layer's REQUEST SENSE.
  EXPECT_EQ(r.sense[2] & 0x0F, 0x05);
  EXPECT_EQ(r.sense[12], 0x21) << "logical block address out of range";
}

TEST_F(CdTransferScenario, PortLayerTimeOutDuringALongWaitEndsTheReadOnceAndTheDriveServesTheNext) {
  sim::Machine& machine = boot("epp", sim::DriveKind::cdrom, {sim::CdMediumConfig::Kind::iso, iso()});
  // Only the first packet stays busy, for 30 s, which is well past the 4 s time-out set below.
  machine.drive()->faults().busy_after_packet = 30 * sim::kSecond;
  machine.drive()->faults().busy_packets = 1;
  sim::Request stuck = transfer(cdb10(0x28, 0, 1), kSector, SRB_FLAGS_DATA_IN);
  stuck.timeout_seconds = 4;

  const sim::Result r = machine.port_layer.execute(stuck);
  // The port layer's time-out ends the read with a bus reset, and it does so once.
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.srb_status, SRB_STATUS_BUS_RESET);
  // The timer call armed before the reset still comes; it must do nothing.
  EXPECT_TRUE(machine.port_layer.timer_armed());
  machine.port_layer.run_timers();
  EXPECT_TRUE(machine.port_layer.breaches().empty()) << machine.port_layer.breaches().front();

  // The next read, 2 blocks from LBA 3, must arrive intact after the reset.
  const sim::Result next = machine.port_layer.execute(transfer(cdb10(0x28, 3, 2), 2 * kSector, SRB_FLAGS_DATA_IN));
  EXPECT_EQ(next.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_TRUE(next.data == disc_bytes(3, 2 * kSector));
}

}  // namespace
