// The imaging loop against a stand-in miniport that serves a pattern disc and
// follows a script: what the loop itself decides (waiting for a disc to become
// ready, request sizes, where the image goes when something fails), apart
// from the real driver.
#include "sim/machine/rip.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {
namespace {

namespace fs = std::filesystem;

// Block size the disc reports in READ CAPACITY, and the unit pattern_byte and the READ(10) handler
// use to turn an LBA into a byte offset.
constexpr std::uint32_t kBlock = 2048;

// Script and record for the miniport callbacks below; each test sets fields before load() and
// reads reads afterwards, and the fixture constructor resets it so no script carries over between
// tests.
struct ScriptedDisc {
  // Reported through READ CAPACITY as blocks - 1, the last LBA.
  std::uint32_t blocks = 100;
  // Handed to the port layer as MaximumTransferLength; the default 65536 bytes is 32 blocks of
  // 2048, so an image of 100 blocks is read as 32, 32, 32 and 4 blocks.
  ULONG max_transfer = 0x10000;
  // Sense data (key, asc, ascq) for the next READ CAPACITY answers; empty: ready.
  std::deque<SenseData> capacity_failures;
  // Set by fail_with and handed out and cleared by the next REQUEST SENSE, so that sense describes
  // only the command that failed just before.
  SenseData last_sense;
  // When set, READ(10) reports RequestComplete but never NextRequest, and leaves ScsiStatus
  // untouched.
  bool forget_next_request = false;  // a contract breach on the next READ(10)
  // One entry per READ(10), taken from the CDB itself, so tests check the request sizes the loop
  // chose.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // lba, blocks
};
// Global because the miniport callbacks get only the port layer's pointers and have no way to
// reach the fixture.
ScriptedDisc disc;

// The offset >> 11 term adds the block index: 7 * 2048 is a multiple of 256, so without it every
// block would hold the same bytes; with it, byte 0 of block 1 is (14336 + 1) & 0xFF = 1 rather
// than 0, and a block read from the wrong LBA shows.
std::uint8_t pattern_byte(std::uint64_t offset) { return static_cast<std::uint8_t>(offset * 7 + (offset >> 11)); }

std::uint32_t be32_at(const UCHAR* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// NextRequest after RequestComplete is what lets the port layer start another request on this
// adapter.
void complete(PVOID ext, PSCSI_REQUEST_BLOCK srb, UCHAR srb_status, UCHAR scsi_status) {
  srb->SrbStatus = srb_status;
  srb->ScsiStatus = scsi_status;
  ScsiPortNotification(RequestComplete, ext, srb);
  ScsiPortNotification(NextRequest, ext);
}

// A failed command ends as SRB_STATUS_ERROR with CHECK CONDITION; the port layer is then expected
// to send REQUEST SENSE, which finds the key, ASC and ASCQ saved here.
void fail_with(PVOID ext, PSCSI_REQUEST_BLOCK srb, SenseData sense) {
  disc.last_sense = sense;
  complete(ext, srb, SRB_STATUS_ERROR, SCSISTAT_CHECK_CONDITION);
}

BOOLEAN disc_start(PVOID ext, PSCSI_REQUEST_BLOCK srb) {
  auto* data = static_cast<std::uint8_t*>(srb->DataBuffer);
  switch (srb->Cdb[0]) {
    // Builds fixed-format sense (response code 70h) with the key in byte 2 and ASC and ASCQ in
    // bytes 12 and 13.
    case scsi_op::request_sense: {
      std::fill_n(data, srb->DataTransferLength, 0);
      data[0] = 0x70;
      data[2] = disc.last_sense.key;
      data[12] = disc.last_sense.asc;
      data[13] = disc.last_sense.ascq;
      disc.last_sense = {};
      break;
    }
    case scsi_op::read_capacity:
      // Each READ CAPACITY consumes one scripted failure; only when the queue is empty does the
      // disc answer with its size.
      if (!disc.capacity_failures.empty()) {
        const SenseData sense = disc.capacity_failures.front();
        disc.capacity_failures.pop_front();
        fail_with(ext, srb, sense);
        return TRUE;
      }
      // Eight bytes: last LBA, then block length, both big-endian.
      put_be32({data, 8}, 0, disc.blocks - 1);
      put_be32({data, 8}, 4, kBlock);
      break;
    case scsi_op::read10: {
      const std::uint32_t lba = be32_at(srb->Cdb + 2);
      // Transfer length in blocks, CDB bytes 7-8.
      const std::uint32_t count = std::uint32_t{srb->Cdb[7]} << 8 | srb->Cdb[8];
      disc.reads.emplace_back(lba, count);
      // Fills the whole data transfer with the pattern at the absolute disc offset, so an image
      // written in order matches pattern_byte(file offset) byte for byte.
      for (std::uint32_t i = 0; i < srb->DataTransferLength; ++i) data[i] = pattern_byte(std::uint64_t{lba} * kBlock + i);
      if (disc.forget_next_request) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, ext, srb);
        return TRUE;
      }
      break;
    }
    // Any other opcode is refused as an invalid request, with GOOD SCSI status.
    default:
      complete(ext, srb, SRB_STATUS_INVALID_REQUEST, SCSISTAT_GOOD);
      return TRUE;
  }
  complete(ext, srb, SRB_STATUS_SUCCESS, SCSISTAT_GOOD);
  return TRUE;
}

BOOLEAN disc_initialize(PVOID) { return TRUE; }

BOOLEAN disc_reset(PVOID ext, ULONG path) {
  // Ends every outstanding request on the path with a bus-reset status, then asks for the next
  // request.
  ScsiPortCompleteRequest(ext, static_cast<UCHAR>(path), 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
  ScsiPortNotification(NextRequest, ext);
  return TRUE;
}

ULONG disc_find(PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, BOOLEAN* again) {
  config->MaximumTransferLength = disc.max_transfer;
  *again = FALSE;
  return SP_RETURN_FOUND;
}

ULONG disc_entry(PVOID argument1, PVOID argument2) {
  HW_INITIALIZATION_DATA data{};
  data.HwInitializationDataSize = kHwInitializationDataSize32;
  data.AdapterInterfaceType = Isa;
  data.HwInitialize = disc_initialize;
  data.HwStartIo = disc_start;
  data.HwFindAdapter = disc_find;
  data.HwResetBus = disc_reset;
  data.MapBuffers = TRUE;
  data.NeedPhysicalAddresses = TRUE;
  static std::uint32_t context = 0;
  return ScsiPortInitialize(argument1, argument2, &data, &context);
}

constexpr SenseData kMediumChanged{sense_key::unit_attention, 0x28, 0x00};
constexpr SenseData kBecomingReady{sense_key::not_ready, 0x04, 0x01};
constexpr SenseData kNoMedium{sense_key::not_ready, 0x3A, 0x01};

class RipLoop : public ::testing::Test {
 protected:
  // Resetting disc here, before load(), is what gives each test the default script.
  RipLoop() : machine(MachineConfig{}) { disc = ScriptedDisc{}; }
  // Removes the image and any leftover part files even when an assertion ended the test early;
  // errors are ignored.
  ~RipLoop() override {
    std::error_code ignored;
    fs::remove(out, ignored);
    for (const fs::path& part : part_files_of(out)) fs::remove(part, ignored);
  }
  void load() {
    machine.attach_to_driver();
    // ASSERT in a void helper only leaves load(); a test that goes on after a failed load fails on
    // its own checks.
    ASSERT_EQ(machine.port_layer.load(&disc_entry), STATUS_SUCCESS);
  }

  Machine machine;
  // The process id in the name keeps test processes that run at the same time from sharing an
  // output file.
  fs::path out = fs::temp_directory_path() / ("kssim-rip-loop-" + std::to_string(::getpid()) + ".iso");
};

TEST_F(RipLoop, WaitsForANewDiscThenReadsInTheLargestTransfers) {
  disc.blocks = 50;
  disc.max_transfer = 0x8000;  // 16 blocks
  // The first READ CAPACITY reports a changed medium, the next three a drive becoming ready; the
  // fifth answers with the size.
  disc.capacity_failures = {kMediumChanged, kBecomingReady, kBecomingReady, kBecomingReady};
  load();
  const Nanoseconds start = machine.clock.now();
  const RipReport report = rip_to_file(machine, out);
  ASSERT_TRUE(report.ok) << report.error;
  // Three becoming-ready answers must cost at least three ready pauses on the simulated clock.
  EXPECT_GE(machine.clock.now() - start, 3 * RipOptions{}.ready_pause) << "a becoming-ready drive is given time";
  // 16 + 16 + 16 + 2 = 50 blocks: every request at the 16-block limit except the last, which asks
  // for only the remainder.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{0, 16}, {16, 16}, {32, 16}, {48, 2}};
  EXPECT_EQ(disc.reads, expected);

  std::ifstream in(out, std::ios::binary);
  const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(image.size(), 50u * kBlock);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < image.size(); ++i) wrong += image[i] != pattern_byte(i);
  EXPECT_EQ(wrong, 0u);
  Sha256 sha;
  sha.update(image);
  EXPECT_EQ(Sha256::hex(report.sha256), Sha256::hex(sha.finish()));
  EXPECT_TRUE(part_files_of(out).empty());
}

TEST_F(RipLoop, GivesUpAtOnceOnAnEmptyDriveAndAfterTheAttemptsOnOneThatNeverReadies) {
  disc.capacity_failures = {kNoMedium, kNoMedium};
  load();
  RipReport report = rip_to_file(machine, out);
  EXPECT_FALSE(report.ok);
  // Two no-medium answers were queued; one left means the loop sent a single READ CAPACITY and
  // gave up.
  EXPECT_EQ(disc.capacity_failures.size(), 1u) << "no retry when there is no disc";
  EXPECT_NE(report.error.find("medium not present - tray closed"), std::string::npos) << report.error;

  // assign drops the one no-medium answer left by the first rip, so the second rip starts with
  // exactly ready_attempts becoming-ready answers.
  disc.capacity_failures.assign(RipOptions{}.ready_attempts, kBecomingReady);
  disc.capacity_failures.push_back({});  // would have answered one attempt later
  report = rip_to_file(machine, out);
  EXPECT_FALSE(report.ok);
  EXPECT_NE(report.error.find("becoming ready"), std::string::npos) << report.error;
  EXPECT_TRUE(disc.reads.empty());
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(part_files_of(out).empty());
}

TEST_F(RipLoop, AnImageThatCannotBeStoredStopsTheRip) {
  load();
  unsigned pieces = 0;
  // The sink accepts the first piece and refuses the second; with the default 100 blocks and
  // 32-block transfers that is two reads and 32 blocks done.
  const RipReport report = image_disc(machine, [&](std::span<const std::uint8_t>) { return ++pieces < 2; });
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(disc.reads.size(), 2u) << "no read after the store failed";
  EXPECT_EQ(report.blocks_done, 32u);
  EXPECT_NE(report.error.find("cannot store"), std::string::npos);
}

TEST_F(RipLoop, AMiniportThatBreaksTheContractFailsTheRip) {
  load();
  // Set after load() so initialization is untouched; the first READ(10) then never signals
  // NextRequest.
  disc.forget_next_request = true;
  const RipReport report = rip_to_file(machine, out);
  EXPECT_FALSE(report.ok);
  EXPECT_NE(report.error.find("contract"), std::string::npos) << report.error;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(part_files_of(out).empty());
}

}  // namespace
}  // namespace sim
