// The CD data transfers against the CD-ROM and recorder models, with the
// port layer's verifier on. A small stand-in miniport routes the transfer
// commands straight to the transfer routines after the command preparation
// the CD handler does, so these tests see the transfers alone.
#include "driver/cd/cd_transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/atapi/packet_engine.h"
#include "driver/frame/adapter_state.h"
#include "driver/frame/miniport_entry.h"
#include "driver/transport/transport.h"
#include "sim/drives/cd_drive.h"
#include "sim/drives/ide_cable.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kPort = 0x378;
constexpr std::uint32_t kSector = 2048;
constexpr std::uint32_t kRawSector = 2352;
constexpr std::uint32_t kDiscSectors = 64;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kWrite12 = 0xAA;
constexpr std::uint8_t kReadCd = 0xBE;

// The byte at a position of the test disc: differs from sector to sector and
// within each sector, so a misplaced or shifted block shows.
std::uint8_t disc_byte(std::uint64_t at) { return static_cast<std::uint8_t>(at * 131 + (at / kSector) * 7 + 1); }

std::vector<std::uint8_t> disc_bytes(std::uint32_t lba, std::uint32_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::uint32_t i = 0; i < length; ++i) bytes[i] = disc_byte(std::uint64_t{lba} * kSector + i);
  return bytes;
}

std::vector<std::uint8_t> read10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags = 0) {
  return {kRead10, flags, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}

sim::Request request(std::vector<std::uint8_t> cdb, std::uint32_t length, ULONG flags = SRB_FLAGS_DATA_IN) {
  sim::Request r;
  r.cdb = std::move(cdb);
  r.data.assign(length, 0);
  r.flags = flags;
  return r;
}

// The IDE cable as the adapter sees it, noting the byte count loaded with
// each PACKET command and the data words that cross.
class WireTap final : public sim::IdeChannel {
 public:
  explicit WireTap(sim::IdeChannel& inner) : inner_(inner) {}

  std::uint8_t read_command_block(std::uint8_t offset) override {
    using R = sim::CommandRegister;
    const std::uint8_t value = inner_.read_command_block(offset);
    if (!next_byte_count) return value;
    if (offset == static_cast<std::uint8_t>(R::byte_count_high)) return static_cast<std::uint8_t>(*next_byte_count >> 8);
    if (offset == static_cast<std::uint8_t>(R::byte_count_low)) {
      const auto low = static_cast<std::uint8_t>(*next_byte_count);
      next_byte_count.reset();
      return low;
    }
    return value;
  }
  void write_command_block(std::uint8_t offset, std::uint8_t value) override {
    using R = sim::CommandRegister;
    if (offset == static_cast<std::uint8_t>(R::byte_count_low)) low_ = value;
    if (offset == static_cast<std::uint8_t>(R::byte_count_high)) high_ = value;
    if (offset == static_cast<std::uint8_t>(R::status_command) && value == atapi::packet_command) {
      packet_byte_counts.push_back(static_cast<std::uint16_t>(high_ << 8 | low_));
    }
    inner_.write_command_block(offset, value);
  }
  std::uint8_t read_control_block(std::uint8_t offset) override { return inner_.read_control_block(offset); }
  void write_control_block(std::uint8_t offset, std::uint8_t value) override {
    inner_.write_control_block(offset, value);
  }
  std::uint16_t read_data() override {
    ++words_read;
    return inner_.read_data();
  }
  void write_data(std::uint16_t value) override {
    ++words_written;
    inner_.write_data(value);
  }
  bool intrq() override { return inner_.intrq(); }
  void hard_reset() override { inner_.hard_reset(); }

  // Shown instead of the drive's byte count, once.
  std::optional<std::uint16_t> next_byte_count;
  std::vector<std::uint16_t> packet_byte_counts;
  std::uint64_t words_read = 0;
  std::uint64_t words_written = 0;

 private:
  sim::IdeChannel& inner_;
  std::uint8_t low_ = 0;
  std::uint8_t high_ = 0;
};

// --- The stand-in miniport ------------------------------------------------------

BOOLEAN transfer_start_io(PVOID extension, PSCSI_REQUEST_BLOCK srb) {
  // What the CD handler does before any command.
  write_task_register(adapter.reg_drive_select, adapter.drive_select_value);
  if (adapter.device_irq_enabled != 1) write_task_register(adapter.reg_device_control, atapi::device_control_irq_off);
  write_task_register(adapter.reg_features, 0);
  srb->ScsiStatus = SCSISTAT_BUSY;
  srb->SrbStatus = SRB_STATUS_BUSY;
  switch (srb->Cdb[0]) {
    case kRead10:
      if (!start_read(srb, extension)) complete_request(extension, srb);
      break;
    case kWrite10:
    case kWrite12:
      if (!start_write(srb, extension)) complete_request(extension, srb);
      break;
    case kReadCd:
      start_read_cd(srb, extension);
      break;
    default:
      srb->ScsiStatus = SCSISTAT_GOOD;
      srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
      complete_request(extension, srb);
      break;
  }
  return TRUE;
}

ULONG transfer_miniport_entry(PVOID argument1, PVOID argument2) {
  HW_INITIALIZATION_DATA data{};
  data.HwInitializationDataSize = kHwInitializationDataSize32;
  data.AdapterInterfaceType = Isa;
  data.HwInitialize = &HwInitialize;
  data.HwStartIo = &transfer_start_io;
  data.HwFindAdapter = &HwFindAdapter;
  data.HwResetBus = &HwResetBus;
  data.MapBuffers = TRUE;
  data.NeedPhysicalAddresses = TRUE;
  ULONG context = 0;
  return ScsiPortInitialize(argument1, argument2, &data, &context);
}

// --- Fixture ---------------------------------------------------------------------

enum class Drive { cd_rom, recorder_blank };
// How the read phase learns of each block: identification leaves a CD
// drive's interrupt on and the interrupt bit watched; with it off, DRQ.
enum class Watch { interrupt_bit, drq };

class CdTransferTest : public ks::test::PortLayerTest {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("cd-transfer-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(iso_path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(disc_bytes(0, kDiscSectors * kSector).data()), kDiscSectors * kSector);
    fs::remove(blank_path());
    add_adapter(add_printer_port(kPort, sim::PortKind::ps2), &tap);
    // The stand-in serves only the transfers, not the REQUEST SENSE that
    // would follow a CHECK CONDITION.
    port.options().request_sense_after_check = false;
  }
  void TearDown() override {
    PortLayerTest::TearDown();
    drive_.reset();
    fs::remove_all(dir_);
  }

  fs::path iso_path() const { return dir_ / "disc.iso"; }
  fs::path blank_path() const { return dir_ / "blank.bin"; }

  // Puts a fresh drive on the cable and loads a fresh driver image, in byte
  // mode on the PS/2 port, through the stand-in.
  sim::CdRomDrive& boot(Drive kind, sim::DeviceOptions device = {}, Watch watch = Watch::interrupt_bit) {
    reload_image();
    device.timing.spin_up = 0;
    const sim::CdMediumConfig iso{sim::CdMediumConfig::Kind::iso, iso_path()};
    const sim::CdMediumConfig blank{sim::CdMediumConfig::Kind::blank, blank_path()};
    switch (kind) {
      case Drive::cd_rom:
        next_drive_ = std::make_unique<sim::CdRomDrive>(clock, sim::CdRomOptions{.device = device, .medium = iso});
        break;
      case Drive::recorder_blank:
        next_drive_ = std::make_unique<sim::CdRecorder>(clock, sim::CdRecorderOptions{.device = device, .medium = blank});
        break;
    }
    cable_.attach(*next_drive_);
    drive_ = std::move(next_drive_);
    EXPECT_EQ(port.load(&transfer_miniport_entry, "BIDI"), STATUS_SUCCESS);
    EXPECT_EQ(adapter.no_device, 0);
    EXPECT_EQ(adapter.device_irq_enabled, 1);
    if (watch == Watch::drq) adapter.device_irq_enabled = 0;
    drive_->clear_unit_attention();
    tap.packet_byte_counts.clear();
    tap.words_read = tap.words_written = 0;
    return *drive_;
  }

  sim::IdeCable cable_;
  WireTap tap{cable_};
  std::unique_ptr<sim::CdRomDrive> drive_;
  std::unique_ptr<sim::CdRomDrive> next_drive_;

 private:
  fs::path dir_;
};

// --- Packets ----------------------------------------------------------------------

TEST_F(CdTransferTest, ReadOfSixteenBlocksGoesOutAsRead12AndEndsBeforeStartReturns) {
  // A drive with nothing to seek and a fast read has the data ready by the
  // first busy check.
  sim::DeviceOptions device;
  device.timing.seek = 0;
  device.timing.read_bytes_per_second = 256 * 1024 * 1024;
  sim::CdRomDrive& drive = boot(Drive::cd_rom, device);
  // DPO and FUA set by the caller do not reach the drive.
  SCSI_REQUEST_BLOCK* srb = port.start(request(read10(5, 16, 0x18), 16 * kSector));

  ASSERT_TRUE(port.completed(srb)) << "a ready drive is served inside HwStartIo";
  EXPECT_FALSE(port.timer_armed());
  const sim::Result r = port.result_of(srb);
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.scsi_status, SCSISTAT_GOOD);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0xA8, 0, 0, 0, 0, 5, 0, 0, 0, 16, 0, 0}));
  EXPECT_EQ(tap.packet_byte_counts, std::vector<std::uint16_t>{0xFFFF});
  EXPECT_TRUE(r.data == disc_bytes(5, 16 * kSector));
}

struct PacketCase {
  const char* name;
  Drive drive;
  std::vector<std::uint8_t> cdb;
  std::uint32_t length;
  sim::Cdb packet;
  std::uint16_t byte_count;
};

TEST_F(CdTransferTest, PacketAndByteCountOfEachTransfer) {
  const PacketCase cases[] = {
      // Each write goes where the recorder's next writable address is.
      {"WRITE(10)", Drive::recorder_blank, {kWrite10, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 3 * kSector,
       {kWrite10, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}, 0xFFFF},
      {"WRITE(12) keeps its bytes 10 and 11 back", Drive::recorder_blank,
       {kWrite12, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0xAB, 0xCD}, 2 * kSector,
       {kWrite12, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0}, 0xFFFF},
      {"READ CD of four raw blocks", Drive::cd_rom, {kReadCd, 0, 0, 0, 0, 3, 0, 0, 4, 0xF8, 0, 0x5A},
       4 * kRawSector, {kReadCd, 0, 0, 0, 0, 3, 0, 0, 4, 0xF8, 0, 0}, 0x0930},
      {"READ CD of no blocks", Drive::cd_rom, {kReadCd, 0, 0, 0, 0, 3, 0, 0, 0, 0x10, 0, 0}, 0,
       {kReadCd, 0, 0, 0, 0, 3, 0, 0, 0, 0x10, 0, 0}, 0},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::CdRomDrive& drive = boot(c.drive);
    const ULONG flags = c.cdb[0] == kReadCd ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT;
    const sim::Result r = port.execute(request(c.cdb, c.length, flags));
    EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
    EXPECT_EQ(drive.last_packet(), c.packet);
    EXPECT_EQ(tap.packet_byte_counts, std::vector<std::uint16_t>{c.byte_count});
  }
}

TEST_F(CdTransferTest, ReadCdDeliversEachRawSectorWithItsUserData) {
  boot(Drive::cd_rom);
  // Sync, header, user data, EDC/ECC: the whole 2352-byte sector.
  const sim::Result r = port.execute(request({kReadCd, 0, 0, 0, 0, 7, 0, 0, 3, 0xF8, 0, 0}, 3 * kRawSector));
  ASSERT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  constexpr std::uint32_t kUserDataAt = 16;
  for (std::uint32_t s = 0; s < 3; ++s) {
    const auto* sector = r.data.data() + s * kRawSector;
    EXPECT_EQ(sector[0], 0x00);
    EXPECT_EQ(sector[1], 0xFF);
    EXPECT_TRUE(std::equal(sector + kUserDataAt, sector + kUserDataAt + kSector, disc_bytes(7 + s, kSector).begin()))
        << "sector " << s;
  }
}

// --- Busy drives and the timer ----------------------------------------------------

TEST_F(CdTransferTest, DriveBusyAfterThePacketIsPolledOnTheTimerScheduleThenAnsweredBusy) {
  sim::CdRomDrive& drive = boot(Drive::cd_rom);
  drive.faults().busy_after_packet = 30 * sim::kSecond;
  const unsigned packets_before = drive.packets_received();
  SCSI_REQUEST_BLOCK* srb = port.start(request(read10(0, 2), 2 * kSector));

  // Two direct runs: 100 to 99, then 99 to 98 with the first timer call armed.
  ASSERT_FALSE(port.completed(srb));
  ASSERT_TRUE(port.timer_armed());
  EXPECT_EQ(adapter.timer_countdown, 98);

  unsigned fast = 0;
  unsigned slow = 0;
  while (port.timer_armed()) {
    const std::uint16_t countdown = adapter.timer_countdown;
    const sim::Nanoseconds interval = port.timer_due() - clock.now();
    if (countdown >= 86) {
      EXPECT_EQ(interval, 12'500 * sim::kMicrosecond) << "countdown " << countdown;
      ++fast;
    } else {
      EXPECT_EQ(interval, 125'000 * sim::kMicrosecond) << "countdown " << countdown;
      ++slow;
    }
    port.fire_timer();
    if (port.timer_armed()) {
      EXPECT_EQ(adapter.timer_countdown, countdown - 1);
    }
  }
  EXPECT_EQ(fast, 13u);
  EXPECT_EQ(slow, 86u);
  ASSERT_TRUE(port.completed(srb));
  const sim::Result r = port.result_of(srb);
  EXPECT_EQ(r.srb_status, SRB_STATUS_BUSY);
  EXPECT_EQ(r.scsi_status, SCSISTAT_BUSY);
  EXPECT_EQ(tap.words_read, 0u);
  EXPECT_EQ(drive.packets_received(), packets_before + 1) << "the packet is sent once";
}

TEST_F(CdTransferTest, DriveThatSeeksForAWhileDeliversFromATimerCall) {
  sim::CdRomDrive& drive = boot(Drive::cd_rom);
  drive.faults().busy_after_packet = 400 * sim::kMillisecond;
  drive.faults().busy_packets = 1;
  const sim::Nanoseconds start = clock.now();
  const sim::Result r = port.execute(request(read10(9, 4), 4 * kSector));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.retries, 0u);
  EXPECT_TRUE(r.data == disc_bytes(9, 4 * kSector));
  // 13 checks at 12.5 ms, then 125 ms apart: the data come at the first check after 400 ms.
  EXPECT_GE(clock.now() - start, 400 * sim::kMillisecond);
  EXPECT_LT(clock.now() - start, 700 * sim::kMillisecond);
}

TEST_F(CdTransferTest, BusResetWhileWaitingEndsTheRequestAndTheLateTimerCallDoesNothing) {
  sim::CdRomDrive& drive = boot(Drive::cd_rom);
  drive.faults().busy_after_packet = 5 * sim::kSecond;
  SCSI_REQUEST_BLOCK* srb = port.start(request(read10(0, 1), kSector));
  port.fire_timer();
  port.fire_timer();
  ASSERT_TRUE(port.timer_armed());

  port.reset_bus();
  ASSERT_TRUE(port.completed(srb));
  EXPECT_EQ(port.result_of(srb).srb_status, SRB_STATUS_BUS_RESET);
  const std::uint64_t accesses = bus.access_count();
  const std::uint16_t countdown = adapter.timer_countdown;
  ASSERT_TRUE(port.fire_timer());
  EXPECT_EQ(bus.access_count(), accesses) << "the late call touches no hardware";
  EXPECT_EQ(adapter.timer_countdown, countdown);
  EXPECT_FALSE(port.timer_armed());
  // The verifier (checked at tear-down) sees no second completion.
}

// A timer call armed before a bus reset comes only after the next request
// has come and gone: it must find nothing to do.
TEST_F(CdTransferTest, TimerCallArmedBeforeABusResetIgnoresTheNextFinishedRequest) {
  sim::DeviceOptions device;  // ready with the data at once, but for the first packet
  device.timing.seek = 0;
  device.timing.read_bytes_per_second = 256 * 1024 * 1024;
  sim::CdRomDrive& drive = boot(Drive::cd_rom, device);
  drive.faults().busy_after_packet = 5 * sim::kSecond;
  drive.faults().busy_packets = 1;
  port.start(request(read10(0, 1), kSector));
  port.fire_timer();
  ASSERT_TRUE(port.timer_armed());
  port.reset_bus();
  clock.advance(10 * sim::kMillisecond);  // the drive's own reset

  SCSI_REQUEST_BLOCK* next = port.start(request(read10(3, 1), kSector));
  ASSERT_TRUE(port.completed(next));
  ASSERT_EQ(port.result_of(next).srb_status, SRB_STATUS_SUCCESS);
  ASSERT_TRUE(port.timer_armed()) << "the stale call is still to come";
  const std::uint64_t accesses = bus.access_count();
  ASSERT_TRUE(port.fire_timer());
  EXPECT_EQ(bus.access_count(), accesses) << "the stale call touches no hardware";
  // The verifier (checked at tear-down) sees no second completion.
}

TEST_F(CdTransferTest, PacketThatCannotBeIssuedEndsBusyOrCheckCondition) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cdb;
    ULONG flags;
    UCHAR srb_status;
    UCHAR scsi_status;
  };
  const Case cases[] = {
      {"READ(10)", read10(0, 1), SRB_FLAGS_DATA_IN, SRB_STATUS_BUSY, SCSISTAT_BUSY},
      {"WRITE(10)", {kWrite10, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_FLAGS_DATA_OUT, SRB_STATUS_BUSY, SCSISTAT_BUSY},
      {"READ CD", {kReadCd, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, SRB_FLAGS_DATA_IN, SRB_STATUS_ERROR,
       SCSISTAT_CHECK_CONDITION},
  };
  sim::CdRomDrive& drive = boot(Drive::cd_rom);
  // A drive that stopped answering: every status read floats to FFh, BSY set.
  drive.faults().silent = true;
  port.options().retry_busy = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::Result r = port.execute(request(c.cdb, kSector, c.flags));
    EXPECT_EQ(r.srb_status, c.srb_status);
    EXPECT_EQ(r.scsi_status, c.scsi_status);
  }
  EXPECT_TRUE(tap.packet_byte_counts.empty()) << "no PACKET command while the drive shows BSY";
}

// --- Outcomes of the data phase ----------------------------------------------------

TEST_F(CdTransferTest, NoDataWantedCompletesWithoutMovingAWord) {
  boot(Drive::cd_rom);
  const sim::Result r = port.execute(request(read10(3, 0), 0));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(tap.packet_byte_counts.size(), 1u);
  EXPECT_EQ(tap.words_read, 0u);
}

TEST_F(CdTransferTest, DriveErrorAfterThePacketIsCheckConditionWithNoDataMoved) {
  boot(Drive::cd_rom);
  sim::Request beyond_the_end = request(read10(kDiscSectors - 1, 2), 2 * kSector);
  beyond_the_end.data.assign(2 * kSector, 0xEE);
  const sim::Result r = port.execute(beyond_the_end);
  EXPECT_EQ(r.srb_status, SRB_STATUS_ERROR);
  EXPECT_EQ(r.scsi_status, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(tap.words_read, 0u);
  EXPECT_TRUE(r.data == std::vector<std::uint8_t>(2 * kSector, 0xEE));
}

TEST_F(CdTransferTest, BadBlockPartwayEndsByTheWayTheDriveIsWatched) {
  // Watching the interrupt bit sees the error; waiting for DRQ only sees no
  // more data and leaves the retry to the port layer.
  struct Case {
    const char* name;
    Watch watch;
    UCHAR srb_status;
  };
  const Case cases[] = {
      {"DRQ waited for", Watch::drq, SRB_STATUS_BUSY},
      {"interrupt bit watched", Watch::interrupt_bit, SRB_STATUS_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceOptions device;
    device.max_drq_bytes = kSector;
    device.faults.bad_sectors = sim::SectorRange{12, 1};
    boot(Drive::cd_rom, device, c.watch);
    port.options().retry_busy = false;
    const sim::Result r = port.execute(request(read10(10, 4), 4 * kSector));
    EXPECT_EQ(r.srb_status, c.srb_status);
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + 2 * kSector, disc_bytes(10, 2 * kSector).begin()))
        << "the blocks before the bad one arrived";
  }
}

// --- The caller's buffer ------------------------------------------------------------

TEST_F(CdTransferTest, BlocksAcrossScatteredPagesLandWhereTheyBelong) {
  // Blocks of one sector each; with the buffer starting inside a page, nearly
  // every block is split over two physical pages, each mapped by itself.
  struct Case {
    Watch watch;
    std::uint32_t page_offset;
  };
  const Case cases[] = {{Watch::interrupt_bit, 0}, {Watch::interrupt_bit, 1000}, {Watch::interrupt_bit, 4092},
                        {Watch::drq, 0}, {Watch::drq, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.watch == Watch::drq ? "DRQ" : "interrupt bit") << ", page offset "
                                    << c.page_offset);
    sim::DeviceOptions device;
    device.max_drq_bytes = kSector;
    boot(Drive::cd_rom, device, c.watch);
    port.options().buffer_page_offset = c.page_offset;
    const sim::Result r = port.execute(request(read10(30, 12), 12 * kSector));
    EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(r.data == disc_bytes(30, 12 * kSector));
  }
}

TEST_F(CdTransferTest, DriveOfferingMoreThanTheBufferHoldsFillsItExactlyAndFails) {
  struct Case {
    const char* name;
    std::uint16_t blocks;
    std::uint32_t length;
  };
  const Case cases[] = {
      {"a whole block too many", 4, 3 * kSector},
      {"one byte too many, an odd buffer end", 1, kSector - 1},
      {"an odd buffer end inside a block", 3, 2 * kSector + 701},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot(Drive::cd_rom);
    port.options().buffer_page_offset = 1000;
    const sim::Result r = port.execute(request(read10(40, c.blocks), c.length));
    EXPECT_EQ(r.srb_status, SRB_STATUS_ERROR);
    EXPECT_EQ(r.scsi_status, SCSISTAT_CHECK_CONDITION);
    EXPECT_TRUE(r.data == disc_bytes(40, c.length)) << "every byte that fits is the disc's";
    EXPECT_EQ(tap.words_read, (c.blocks * kSector) / 2) << "the rest was taken off the drive";
    // The verifier (checked at tear-down) sees nothing written past the buffer.

    const sim::Result next = port.execute(request(read10(2, 1), kSector));
    EXPECT_EQ(next.srb_status, SRB_STATUS_SUCCESS) << "the drive was left ready";
    EXPECT_TRUE(next.data == disc_bytes(2, kSector));
  }
}

// Blocks the drive still holds once the buffer is full are thrown away by
// the drain check a word at a time, never written past the buffer. Either way
// the read did not fit: CHECK CONDITION, whatever the drive's block size.
TEST_F(CdTransferTest, BlocksLeftInTheDriveOnceTheBufferIsFullAreDrainedAndTheReadFails) {
  struct Case {
    const char* name;
    std::uint16_t blocks;
    std::uint32_t room;            // sectors the buffer holds
    std::uint64_t drained_words;   // read and thrown away after the buffer was full
    bool drive_left_ready;
  };
  const Case cases[] = {
      // The drive goes quiet (BSY, DRQ and ERR clear, its INTRQ still up) right
      // after the last word of the third block.
      {"drained until the drive is quiet", 3, 2, kSector / 2, true},
      // Three blocks too many: the drain stops at its word limit with data left.
      {"drained until the word limit", 4, 1, 2352, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceOptions device;
    device.max_drq_bytes = kSector;
    device.timing.block_gap = 0;
    device.timing.seek = 0;
    device.timing.read_bytes_per_second = 256 * 1024 * 1024;
    boot(Drive::cd_rom, device);
    const sim::Result r = port.execute(request(read10(8, c.blocks), c.room * kSector));
    EXPECT_EQ(r.scsi_status, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(r.srb_status, SRB_STATUS_ERROR);
    EXPECT_TRUE(r.data == disc_bytes(8, c.room * kSector));
    EXPECT_EQ(tap.words_read, c.room * kSector / 2 + c.drained_words);
    if (c.drive_left_ready) {
      const sim::Result next = port.execute(request(read10(2, 1), kSector));
      EXPECT_EQ(next.srb_status, SRB_STATUS_SUCCESS) << "the drive was left ready";
      EXPECT_TRUE(next.data == disc_bytes(2, kSector));
    }
  }
}

// A buffer longer than what the drive sends: the drive's completion is no
// block, however the read phase watches the drive, and bytes it never sent
// are not reported as read.
TEST_F(CdTransferTest, ReadThatEndsShortOfTheBufferIsNotASuccess) {
  for (const Watch watch : {Watch::interrupt_bit, Watch::drq}) {
    SCOPED_TRACE(watch == Watch::drq ? "DRQ watched" : "interrupt bit watched");
    boot(Drive::cd_rom, {}, watch);
    port.options().retry_busy = false;
    const sim::Result r = port.execute(request(read10(8, 1), 2 * kSector));
    EXPECT_EQ(r.srb_status, SRB_STATUS_BUSY);
    EXPECT_EQ(r.scsi_status, SCSISTAT_BUSY);
    EXPECT_EQ(tap.words_read, kSector / 2) << "nothing is read once the drive has ended";
    std::vector<std::uint8_t> expected = disc_bytes(8, kSector);
    expected.resize(2 * kSector, 0);
    EXPECT_TRUE(r.data == expected) << "the tail stays as the caller left it";
    EXPECT_LT(r.elapsed, 100 * sim::kMillisecond) << "a drive that has ended is not waited for";
  }
}

TEST_F(CdTransferTest, OddBlockLeavesTheNextOneOnAnOddAddressAcrossAPageBreak) {
  sim::DeviceOptions device;
  device.max_drq_bytes = kSector;
  boot(Drive::cd_rom, device);
  // The buffer's second page starts 3096 bytes in; after a first block of
  // 2047 bytes the second one has a byte pair split by that page break.
  port.options().buffer_page_offset = 1000;
  tap.next_byte_count = kSector - 1;
  const sim::Result r = port.execute(request(read10(6, 2), 2 * kSector - 1));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(tap.words_read, kSector) << "the odd block still takes its whole last word off the drive";
  std::vector<std::uint8_t> expected = disc_bytes(6, kSector - 1);
  const std::vector<std::uint8_t> second = disc_bytes(7, kSector);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(r.data == expected);
}

// --- Writing ----------------------------------------------------------------------------

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(CdTransferTest, WriteLandsOnTheBlankDiscAcrossScatteredPages) {
  boot(Drive::recorder_blank);
  port.options().buffer_page_offset = 1000;
  sim::Request write = request({kWrite10, 0, 0, 0, 0, 0, 0, 0, 5, 0}, 5 * kSector, SRB_FLAGS_DATA_OUT);
  write.data = disc_bytes(3, 5 * kSector);
  const sim::Result r = port.execute(write);
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(tap.words_written, atapi::packet_words + 5 * kSector / 2);
  EXPECT_TRUE(file_bytes(blank_path()) == disc_bytes(3, 5 * kSector));
}

TEST_F(CdTransferTest, WriteAskingForMoreThanTheCallerGaveIsPaddedAndFails) {
  boot(Drive::recorder_blank);
  sim::Request write = request({kWrite10, 0, 0, 0, 0, 0, 0, 0, 2, 0}, kSector + 1, SRB_FLAGS_DATA_OUT);
  write.data = disc_bytes(0, kSector + 1);
  const sim::Result r = port.execute(write);
  EXPECT_EQ(r.srb_status, SRB_STATUS_ERROR);
  EXPECT_EQ(r.scsi_status, SCSISTAT_CHECK_CONDITION);
  std::vector<std::uint8_t> expected = disc_bytes(0, kSector + 1);
  expected.resize(2 * kSector, 0);
  EXPECT_TRUE(file_bytes(blank_path()) == expected) << "the caller's bytes, then zeros; nothing from elsewhere";

  const sim::Result next = port.execute(request(read10(0, 1), kSector));
  EXPECT_EQ(next.srb_status, SRB_STATUS_SUCCESS) << "the drive was left ready";
}

}  // namespace
}  // namespace ksparide
