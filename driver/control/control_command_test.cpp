/*
 * Checks the vendor control command from both sides. The recognition table calls
 * is_control_command directly on request blocks that have more text right after the CDB. The
 * remaining tests boot a simulated PC with a CD, recorder or LS-120 drive, or with no adapter at
 * all. They send each sub-function through the port layer and compare the returned status and data
 * with the adapter's state and with what the simulated drive received. Tests that change drive
 * faults or timing keep their own order of requests, because each request sees the drive state the
 * previous one left behind.
 */
#include "driver/control/control_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/atapi/packet_engine.h"
#include "driver/control/identity_block.h"
#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"
#include "sim/drives/cd_drive.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/ls120_drive.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

// ---------------------------------------------------------------------------
// Recognition
// ---------------------------------------------------------------------------

// A request block followed in memory by more text, so that a scan that ran
// past the end of the CDB would find something there.
struct SrbWithTail {
  // Sixteen spare bytes after the block hold the tail text. They are zeroed, so the tail is
  // terminated.
  alignas(SCSI_REQUEST_BLOCK) unsigned char bytes[sizeof(SCSI_REQUEST_BLOCK) + 16]{};
  // The request block is built in place at the start of the byte array, so the tail follows its
  // CDB directly in memory.
  SCSI_REQUEST_BLOCK* srb = new (bytes) SCSI_REQUEST_BLOCK{};
  // Offset of the first byte past the CDB. The tail text is written here.
  static constexpr std::size_t cdb_end = offsetof(SCSI_REQUEST_BLOCK, Cdb) + sizeof(SCSI_REQUEST_BLOCK::Cdb);
};

struct RecognitionCase {
  const char* name;
  UCHAR function;
  std::vector<std::uint8_t> cdb;
  bool control;
  // Only the cases whose text the matcher upper-cases give this. For the rest, the CDB must read
  // back byte for byte.
  std::vector<std::uint8_t> cdb_after;  // empty: unchanged
};

std::vector<std::uint8_t> bytes(const char* text, std::size_t n) { return {text, text + n}; }

TEST(ControlRecognition, SignatureIsAWordInTheCdbText) {
  const std::vector<RecognitionCase> cases{
      {"upper case", 0, bytes("\x77KESTRAL\0\0", 10), true, {}},
      {"lower case reads back upper case", 0, bytes("\x77kestral\0\0", 10), true, bytes("\x77KESTRAL\0\0", 10)},
      {"space after it runs into the sub-function", 0, bytes("\x77KESTRAL w", 10), true,
       bytes("\x77KESTRAL W", 10)},
      {"another letter after it", 0, bytes("\x77KESTRALX\0", 10), false, {}},
      {"a word ending in it", 0, bytes("\x77XKESTRAL\0", 10), true, {}},
      {"misspelt", 0, bytes("\x77KESTRAX\0\0", 10), false, {}},
      {"other operation code", 0, bytes("\x12KESTRAL\0\0", 10), false, {}},
      {"other function", SRB_FUNCTION_IO_CONTROL, bytes("\x77KESTRAL\0\0", 10), false, {}},
      {"text filling the CDB", 0, bytes("\x77" "ABCDEFG KESTRAL", 16), true, {}},
      {"text running to the end of the CDB", 0, bytes("\x77" "ABCDEFGHIJKLMNO", 16), false, {}},
  };
  for (const RecognitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    SrbWithTail block;
    // Nine bytes: the space, the seven letters and the terminating zero, so a scan that ran over
    // the end would see a whole word.
    std::memcpy(block.bytes + SrbWithTail::cdb_end, " KESTRAL", 9);
    block.srb->Function = c.function;
    std::memcpy(block.srb->Cdb, c.cdb.data(), c.cdb.size());
    EXPECT_EQ(is_control_command(block.srb), c.control);
    const std::vector<std::uint8_t>& after = c.cdb_after.empty() ? c.cdb : c.cdb_after;
    EXPECT_EQ(std::vector<std::uint8_t>(block.srb->Cdb, block.srb->Cdb + after.size()), after);
  }
}

// ---------------------------------------------------------------------------
// Answers through the port layer
// ---------------------------------------------------------------------------

sim::Request control_request(std::uint8_t subfunction, std::uint32_t length) {
  // Byte 8 is the zero that ends the text, so the matcher sees exactly the signature. Byte 9 is
  // the sub-function byte that the handlers read.
  return sim::Request::scsi({0x77, 'K', 'E', 'S', 'T', 'R', 'A', 'L', 0x00, subfunction}, length);
}

// Little-endian reads, matching the byte order store_le32 writes the rates in.
std::uint16_t le16(const std::vector<std::uint8_t>& data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}
std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t at) {
  return le16(data, at) | static_cast<std::uint32_t>(le16(data, at + 2)) << 16;
}

class ControlTest : public ks::test::PortLayerTest {
 protected:
  static constexpr std::uint16_t kPort = 0x378;

  // Boots the simulated PC with the drive on the adapter's cable (none: no drive).
  void boot(sim::AtapiDevice* drive) {
    if (drive) cable.attach(*drive);
    add_adapter(add_printer_port(kPort, sim::PortKind::ps2), &cable);
    ASSERT_EQ(load_driver(), STATUS_SUCCESS);
    // The busy retry and the automatic sense request are both turned off, so each result carries
    // the status the handler left in the request block.
    port.options().retry_busy = false;
    port.options().request_sense_after_check = false;
  }

  // Copies the adapter's block as it is now, for comparison with what a request returned.
  std::vector<std::uint8_t> identity() const {
    return {adapter.identity_block.begin(), adapter.identity_block.end()};
  }

  sim::IdeCable cable;
};

TEST_F(ControlTest, CdHandlerAnswersTheIdentityBlock) {
  sim::CdRecorder drive(clock, {});
  boot(&drive);
  const sim::Result r = port.execute(control_request(control::sub::identity, kIdentityBlockBytes));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.scsi_status, SCSISTAT_GOOD);
  ASSERT_EQ(r.data, identity());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())), "KESTRAL");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.data[identity::revision])), "REV K-748");
  EXPECT_EQ(r.data[identity::drive_flags], identity::flag::always | identity::flag::recorder);
  EXPECT_EQ(le16(r.data, identity::port), kPort);
  EXPECT_NE(le16(r.data, identity::mode_number), 0);
  EXPECT_EQ(le32(r.data, identity::result), identity::result_code::drive_found);
  // The control answer sends no packet, so the count stays at the packets the driver sent while
  // loading.
  EXPECT_EQ(drive.packets_received(), 2u) << "identification only: the answer needs no drive";
}

TEST_F(ControlTest, IdentityBlockTellsWhyNoDriveWasFound) {
  boot(nullptr);
  const sim::Result r = port.execute(control_request(control::sub::identity, kIdentityBlockBytes));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(le16(r.data, identity::port), kPort);
  EXPECT_EQ(le32(r.data, identity::result), identity::result_code::no_drive);
  EXPECT_EQ(r.data[identity::drive_flags], identity::flag::always);
}

TEST_F(ControlTest, IdentityBlockWithoutAnAdapter) {
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  const sim::Result r = port.execute(control_request(control::sub::identity, kIdentityBlockBytes));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(le16(r.data, identity::port), 0);
  EXPECT_EQ(le16(r.data, identity::mode_number), 0);
  EXPECT_EQ(le32(r.data, identity::result), identity::result_code::no_adapter);

  // Nothing crosses a cable that is not there: both rates are 0.
  sim::Request speed = control_request(control::sub::throughput, control::throughput_answer_bytes);
  // The buffer is pre-filled with EEh, so all zeros can only come from the answer. link_measurable
  // is false without an adapter, so both rates are set to 0 and written.
  speed.data.assign(control::throughput_answer_bytes, 0xEE);
  const sim::Result rates = port.execute(speed);
  EXPECT_EQ(rates.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(rates.data, std::vector<std::uint8_t>(control::throughput_answer_bytes, 0));
}

struct CdCase {
  const char* name;
  sim::Request request;
  UCHAR srb_status;
  // The expected data is a zeroed buffer of the request's length with this many block bytes at its
  // start. For example, a 64-byte buffer gets the 60 block bytes and 4 zeros, because copy_answer
  // copies min(60, 64).
  std::size_t identity_bytes;  // how much of the block comes back; 0: the buffer stays as it was
};

TEST_F(ControlTest, CdHandlerSubFunctions) {
  sim::CdRomDrive drive(clock, {});
  boot(&drive);
  const unsigned packets_before = drive.packets_received();
  sim::Request lun1 = control_request(control::sub::identity, kIdentityBlockBytes);
  lun1.lun = 1;
  const std::vector<CdCase> cases{
      {"identity", control_request(control::sub::identity, kIdentityBlockBytes), SRB_STATUS_SUCCESS, 60},
      {"identity into a short buffer", control_request(control::sub::identity, 16), SRB_STATUS_SUCCESS, 16},
      {"identity into a longer buffer", control_request(control::sub::identity, 64), SRB_STATUS_SUCCESS, 60},
      {"identity with no buffer", control_request(control::sub::identity, 0), SRB_STATUS_SUCCESS, 0},
      {"an LS-120 sub-function", control_request(control::sub::resume_drive, 8), SRB_STATUS_SUCCESS, 0},
      {"77h upper-cased to 57h after a space",
       sim::Request::scsi({0x77, 'K', 'E', 'S', 'T', 'R', 'A', 'L', ' ', 0x77}, 8), SRB_STATUS_SUCCESS, 0},
      {"no signature: an ordinary 77h", sim::Request::scsi({0x77, 'K', 'E', 'S', 'T', 'R', 'A', 'L', '!', 0}, 60),
       SRB_STATUS_INVALID_REQUEST, 0},
      {"other logical unit", lun1, SRB_STATUS_INVALID_LUN, 0},
  };
  for (const CdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::Result r = port.execute(c.request);
    EXPECT_EQ(r.srb_status, c.srb_status);
    std::vector<std::uint8_t> expected(c.request.data.size(), 0);
    std::copy_n(adapter.identity_block.begin(), c.identity_bytes, expected.begin());
    EXPECT_EQ(r.data, expected);
  }
  EXPECT_EQ(drive.packets_received(), packets_before) << "none of these reached the drive";
  // Shows that the upper-cased 57h in the case above did not reach the throughput branch.
  EXPECT_EQ(adapter.read_speed, 0u) << "no measurement was made";
}

// The measurement runs the port for real, so it goes last.
TEST_F(ControlTest, CdHandlerMeasuresThroughput) {
  sim::CdRomDrive drive(clock, {});
  boot(&drive);
  const sim::Result r = port.execute(control_request(control::sub::throughput, control::throughput_answer_bytes));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  ASSERT_EQ(r.data.size(), control::throughput_answer_bytes);
  EXPECT_NE(adapter.read_speed, 0u);
  EXPECT_NE(adapter.write_speed, 0u);
  EXPECT_EQ(le32(r.data, 0), adapter.read_speed);
  EXPECT_EQ(le32(r.data, 4), adapter.write_speed);

  // copy_answer copies six bytes: the whole read rate and the low two bytes of the write rate.
  // This call measures again, so the read rate is compared with the adapter's value after it.
  const sim::Result short_buffer = port.execute(control_request(control::sub::throughput, 6));
  EXPECT_EQ(short_buffer.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(le32(short_buffer.data, 0), adapter.read_speed);
}

// ---------------------------------------------------------------------------
// LS-120 handler
// ---------------------------------------------------------------------------

class Ls120ControlTest : public ControlTest {
 protected:
  void SetUp() override {
    boot(&drive);
    // Confirms that the booted drive was found as an LS-120, so requests go to the LS-120 handler.
    ASSERT_EQ(adapter.ls120_mode, 1);
  }

  sim::Ls120Drive drive{clock, {}};
};

// A fast write (77h with F in byte 6) reaches the LS-120 handler's command
// processing as the WRITE(10) it stands for; the CD handler has no fast write.
TEST_F(Ls120ControlTest, FastWriteGoesOnAsWrite10) {
  const std::vector<std::uint8_t> fast{0x77, 0x00, 0x00, 0x00, 0x12, 0x34, 'F', 0x00, 0x02, 0x00};
  const std::vector<std::uint8_t> write10{0x2A, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x02, 0x00};
  // With mode 0 the CD handler gets the request. It has no fast-write rewrite, and 'F' is no
  // signature, so 77h is refused as an ordinary command.
  for (const std::uint8_t ls120_mode : {1, 0}) {
    SCOPED_TRACE(int{ls120_mode});
    adapter.ls120_mode = ls120_mode;
    sim::Request request;
    request.cdb = fast;
    request.flags = SRB_FLAGS_DATA_OUT;
    request.data.assign(2 * 512, 0x5A);
    // The CDB is read right after start, when the handler's control step has already rewritten it.
    const SCSI_REQUEST_BLOCK* srb = port.start(request);
    const std::vector<std::uint8_t> seen(srb->Cdb, srb->Cdb + fast.size());
    EXPECT_EQ(seen, ls120_mode == 1 ? write10 : fast);
    // Runs the port's timers so the write can finish before completion is checked.
    port.run_timers();
    ASSERT_TRUE(port.completed(srb));
    if (ls120_mode == 0) {
      EXPECT_EQ(srb->SrbStatus, SRB_STATUS_INVALID_REQUEST);
    }
  }
}

TEST_F(Ls120ControlTest, IdentityShowsTheLs120Flag) {
  const sim::Result r = port.execute(control_request(control::sub::identity, kIdentityBlockBytes));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data, identity());
  EXPECT_EQ(r.data[identity::drive_flags], identity::flag::always | identity::flag::ls120);
}

TEST_F(Ls120ControlTest, MediaPageComesFromTheDrive) {
  const sim::Result r = port.execute(control_request(control::sub::media_page, 32));
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  // Matches answer_media_page: 5Ah, page 0Bh in byte 2, and the allocation 18h (24) in byte 8.
  const sim::Cdb expected_packet{0x5A, 0, 0x0B, 0, 0, 0, 0, 0, 0x18, 0, 0, 0};
  EXPECT_EQ(drive.last_packet(), expected_packet);
  EXPECT_EQ(drive.last_byte_count_limit(), 24u);
  EXPECT_EQ(r.data[8] & 0x3F, 0x0B) << "the page follows the 8-byte mode header";
  // The buffer is 32 bytes and media_page_bytes is 24, so bytes 24 to 31 keep their zeros.
  EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin() + 24, r.data.end()), std::vector<std::uint8_t>(8, 0))
      << "24 bytes at most";

  // With the drive erroring, ls120_run_packet fails and set_good is skipped. The status comes from
  // the packet engine's failure path.
  drive.faults().error = sim::sense::invalid_field_in_cdb;
  const sim::Result failed = port.execute(control_request(control::sub::media_page, 24));
  EXPECT_EQ(failed.srb_status, SRB_STATUS_ERROR);
  EXPECT_EQ(failed.scsi_status, SCSISTAT_CHECK_CONDITION);
}

TEST_F(Ls120ControlTest, ReleaseRefusedByTheDriveKeepsItsStatus) {
  // ls120_run_packet fails and the request is not preset busy, so no_device is not set.
  const sim::Result refused = port.execute(control_request(control::sub::release_drive, 1));
  EXPECT_EQ(refused.srb_status, SRB_STATUS_ERROR) << "no disk: the drive refuses the command";
  EXPECT_EQ(refused.scsi_status, SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(adapter.no_device, 0);
}

// A 1.44 MB disk image that lives as long as the test.
struct DiskImage {
  DiskImage() {
    std::filesystem::remove(path);
    std::ofstream{path};
    // 1440 × 1024 = 1,474,560 bytes. The process id in the path keeps concurrent test processes
    // from sharing an image.
    std::filesystem::resize_file(path, 1440 * 1024);
  }
  ~DiskImage() { std::filesystem::remove(path); }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("ksparide_control_" + std::to_string(::getpid()) + ".img");
};

class Ls120DiskControlTest : public ControlTest {
 protected:
  void SetUp() override {
    boot(&drive);
    ASSERT_EQ(adapter.ls120_mode, 1);
    // Five simulated seconds pass, so the drive is past spin-up when the first request arrives.
    clock.advance(5 * sim::kSecond);  // spun up
  }

  DiskImage disk;
  sim::Ls120Drive drive{clock, sim::Ls120Options{.image = disk.path}};
};

TEST_F(Ls120DiskControlTest, ReleaseAndResumeTheDrive) {
  sim::Request release = control_request(control::sub::release_drive, 1);
  // caller_parameter takes this first buffer byte into packet byte 2, and byte 6 carries
  // kReleaseParameter 21h.
  release.data[0] = 0x5C;
  const sim::Result r = port.execute(release);
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  const sim::Cdb expected_packet{0x24, 0, 0x5C, 0, 0, 0, 0x21, 0, 0, 0, 0, 0};
  EXPECT_EQ(drive.last_packet(), expected_packet);
  EXPECT_EQ(adapter.no_device, 1);

  EXPECT_EQ(port.execute(control_request(control::sub::resume_drive, 0)).srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(adapter.no_device, 0);
}

TEST_F(Ls120ControlTest, ReleaseTakenByABusyDriveCountsOnlyForItsOwnPacket) {
  // The drive takes the packet and then stays busy for ten seconds. ls120_run_packet reports
  // failure, but the request is still preset busy and the stage is packet_taken, so the release
  // counts.
  drive.faults().busy_after_packet = 10 * sim::kSecond;
  const sim::Result taken = port.execute(control_request(control::sub::release_drive, 1));
  EXPECT_EQ(taken.srb_status, SRB_STATUS_SUCCESS) << "the drive took the packet and works on it";
  EXPECT_EQ(adapter.packet_stage, stage::packet_taken);
  EXPECT_EQ(adapter.no_device, 1);
  ASSERT_EQ(port.execute(control_request(control::sub::resume_drive, 0)).srb_status, SRB_STATUS_SUCCESS);

  // Still busy with the first one, the drive cannot take another packet.
  const sim::Result refused = port.execute(control_request(control::sub::release_drive, 1));
  EXPECT_EQ(refused.srb_status, SRB_STATUS_BUSY);
  EXPECT_EQ(refused.scsi_status, SCSISTAT_BUSY);
  EXPECT_EQ(adapter.no_device, 0);
  EXPECT_EQ(drive.packets_received(), 2u) << "identification and the first release";
}

TEST_F(Ls120ControlTest, DriveStatusSummary) {
  sim::Request idle = control_request(control::sub::drive_status, 4);
  // BSY and ERR are both clear, so only the first byte is written. The other three bytes of AAh
  // stay untouched.
  idle.data = {0xAA, 0xAA, 0xAA, 0xAA};
  const sim::Result r = port.execute(idle);
  EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data, (std::vector<std::uint8_t>{control::status_not_busy, 0xAA, 0xAA, 0xAA}));

  drive.faults().error = sim::sense::invalid_field_in_cdb;
  // The failed media-page request leaves ERR set in the status register. status_check is written
  // after status_not_busy, so it wins when both apply.
  ASSERT_EQ(port.execute(control_request(control::sub::media_page, 24)).srb_status, SRB_STATUS_ERROR);
  const sim::Result check = port.execute(control_request(control::sub::drive_status, 1));
  EXPECT_EQ(check.data, std::vector<std::uint8_t>{control::status_check});

  // BSY set and CHECK clear: neither mark, the caller's byte stays.
  drive.faults() = {};
  drive.faults().busy_after_packet = 3 * sim::kSecond;  // longer than the handler waits
  // BSY is still set when the handler reads status, and ERR is clear because the faults were
  // reset.
  ASSERT_EQ(port.execute(control_request(control::sub::media_page, 24)).srb_status, SRB_STATUS_BUSY);
  sim::Request busy = control_request(control::sub::drive_status, 1);
  busy.data = {0xAA};
  EXPECT_EQ(port.execute(busy).data, std::vector<std::uint8_t>{0xAA});
}

TEST_F(Ls120ControlTest, SoftResetShowsThePacketSignature) {
  // The byte count registers are zeroed first, so the values read afterwards must come from the
  // reset.
  write_task_register(adapter.reg_byte_count_low, 0);
  write_task_register(adapter.reg_byte_count_high, 0);
  EXPECT_EQ(port.execute(control_request(control::sub::soft_reset, 0)).srb_status, SRB_STATUS_SUCCESS);
  // One simulated second gives the reset time to finish before the registers are read.
  clock.advance(sim::kSecond);
  EXPECT_EQ(read_task_register(adapter.reg_byte_count_low), 0x14);
  EXPECT_EQ(read_task_register(adapter.reg_byte_count_high), 0xEB);
}

TEST_F(Ls120ControlTest, LaterSubFunctionsAreOrdinaryCommands) {
  // 06h falls to answer_ls120's default case, which returns false. Ordinary processing then
  // refuses 77h and leaves the 60 data bytes zero.
  const sim::Result r = port.execute(control_request(control::sub::first_unanswered, 60));
  EXPECT_EQ(r.srb_status, SRB_STATUS_INVALID_REQUEST);
  EXPECT_EQ(r.data, std::vector<std::uint8_t>(60, 0));
}

}  // namespace
}  // namespace ksparide
