// The LS-120 handler's entry steps and command table against the LS-120
// drive model: the rewrites of the 6-byte mode commands, FORMAT UNIT through
// the drive's own format command, INQUIRY retries and the answers given
// while the drive is released.
#include "driver/ls120/ls120_dispatch.h"

#include <gtest/gtest.h>

#include "driver/control/control_command.h"
#include "driver/control/identity_block.h"
#include "driver/ls120/ls120_test_fixture.h"

namespace ksparide::ls120_test {
namespace {

constexpr std::uint8_t kRead10 = 0x28;

// Builds a control command: the opcode, the seven-letter signature in bytes 1 to 7, a zero, then
// the sub-command in byte 9.
sim::Request control(std::uint8_t sub, std::uint32_t length) {
  return sim::Request::scsi({control::opcode, 'K', 'E', 'S', 'T', 'R', 'A', 'L', 0, sub}, length);
}

class Ls120DispatchTest : public Ls120Scenario {};

// 5Ah, 55h and 43h have no row in the command table. BDh with bit 2 of byte 1 clear is not the
// form answered without the drive, so it also finds no row. None of them reaches the drive.
TEST_F(Ls120DispatchTest, UnsupportedOperationCodesAreInvalidRequests) {
  boot();
  const unsigned before = drive().packets_received();
  for (std::uint8_t op : {std::uint8_t{0x5A}, std::uint8_t{0x55}, std::uint8_t{0xBD}, std::uint8_t{0x43}}) {
    expect_status(run({op, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8), SCSISTAT_GOOD, SRB_STATUS_INVALID_REQUEST);
  }
  EXPECT_EQ(drive().packets_received(), before);
  // The one form of BDh answered without the drive.
  expect_status(run({0xBD, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
}

struct ModeSenseCase {
  const char* name;
  std::uint8_t flags;
  std::uint8_t allocation;
  std::uint8_t descriptor_length;  // byte 3 of the answer
  std::size_t pages_at;
};

class ModeSense6 : public Ls120DispatchTest, public ::testing::WithParamInterface<ModeSenseCase> {};

TEST_P(ModeSense6, GoesOutAsModeSense10AndComesBackWithASixByteHeader) {
  const ModeSenseCase& c = GetParam();
  boot();
  // MODE SENSE(6), with page 05h in byte 2 and the allocation length in byte 4.
  const sim::Result r = run({0x1A, c.flags, 0x05, 0, c.allocation, 0}, c.allocation);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The drive gets MODE SENSE(10) with byte 1 cleared in both cases. The allocation grows by 4 for
  // the longer header, so 44 becomes 48.
  EXPECT_EQ(drive().last_packet(),
            (sim::Cdb{0x5A, 0, 0x05, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(c.allocation + 4), 0, 0, 0}));
  EXPECT_EQ(r.data[3], c.descriptor_length);
  // The 6-byte header's length excludes its own first byte: 3 header bytes, plus the descriptor,
  // plus the 32-byte page, gives 43 without DBD and 35 with it.
  EXPECT_EQ(r.data[0], 32 + c.descriptor_length + 3) << "the flexible disk page is 32 bytes";
  EXPECT_EQ(r.data[c.pages_at], 0x05);
  EXPECT_EQ(r.data[c.pages_at + 1], 30);
  EXPECT_EQ(r.data[c.pages_at + 5], 18) << "sectors per track of a 1.44 MB floppy";
  if (c.descriptor_length != 0) {
    EXPECT_EQ(Bytes(r.data.begin() + 4, r.data.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0x08, 0}));
  }
}

// Without DBD, 44 bytes is 4 of header, 8 of descriptor and 32 of page, so the page starts at 12.
// With DBD, 36 bytes is 4 plus 32, so the page starts at 4.
INSTANTIATE_TEST_SUITE_P(Descriptors, ModeSense6,
                         ::testing::Values(ModeSenseCase{"WithoutDbd", 0x00, 44, 8, 12},
                                           ModeSenseCase{"WithDbd", 0x08, 36, 0, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ls120DispatchTest, ModeSelect6DropsTheBlockDescriptorAndSendsTenByteForm) {
  boot();
  // 4-byte header with an 8-byte block descriptor, then the error recovery page.
  const Bytes page{0x01, 0x0A, 0x80, 0x07, 0, 0, 0, 0, 0x05, 0, 0, 0};
  // Byte 3 of the header is 8, the length of the block descriptor that follows.
  Bytes list{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 2, 0};
  list.insert(list.end(), page.begin(), page.end());
  sim::Request select = data_out({0x15, 0x10, 0, 0, static_cast<std::uint8_t>(list.size()), 0}, list);
  expect_status(run(select), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The 24-byte list loses its 8-byte descriptor and gains 4 bytes of header, so 20 bytes go out;
  // byte 1 (0x10) is kept.
  EXPECT_EQ(drive().last_packet(), (sim::Cdb{0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0}));
  EXPECT_EQ(run({0x5A, 0, 0x01, 0, 0, 0, 0, 0, 20, 0}, 20).srb_status, SRB_STATUS_INVALID_REQUEST)
      << "MODE SENSE(10) is not served";

  // MODE SENSE(6) with DBD reads back 16 bytes: the 4-byte header, then the 12-byte page as the
  // drive stored it.
  const sim::Result read_back = run({0x1A, 0x08, 0x01, 0, 16, 0}, 16);
  EXPECT_EQ(Bytes(read_back.data.begin() + 4, read_back.data.end()), page);

  // A page the drive does not let change is refused, and said so.
  const Bytes fixed{0, 0, 0, 0, 0x0B, 0x06, 0, 0, 0x24, 0, 0, 0};
  expect_status(run(data_out({0x15, 0x10, 0, 0, static_cast<std::uint8_t>(fixed.size()), 0}, fixed)),
                SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
}

// supported lists the format codes the drive model reports, and format_code is the one expected in
// byte 2 of the drive's 24h packet.
struct FormatCase {
  const char* name;
  std::array<std::uint8_t, 4> supported;
  std::uint8_t format_code;
};

class FormatUnit : public Ls120DispatchTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatUnit, RunsTheDrivesFormatCommandWithTheBestListedCode) {
  sim::Ls120Options options;
  options.supported_types = GetParam().supported;
  boot(options);
  const Bytes before = image_bytes();
  expect_status(run({0x04, 0x17, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive().last_packet(), (sim::Cdb{0x24, 0, GetParam().format_code, 0, 0, 0, 0x29, 0, 0, 0, 0, 0}));
  // Until the format is done the drive is not ready: FORMAT IN PROGRESS.
  port.options().request_sense_after_check = true;
  // TEST UNIT READY sent during the format; the fixture's automatic REQUEST SENSE fills
  // busy.sense, checked at bytes 12 and 13.
  const sim::Result busy = run({0x00, 0, 0, 0, 0, 0});
  expect_status(busy, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  ASSERT_GE(busy.sense.size(), 18u);
  EXPECT_EQ(busy.sense[12], 0x04);
  EXPECT_EQ(busy.sense[13], 0x04);
  // Moving the simulated clock past the model's format time for the 1.44 MB media makes the drive
  // ready again.
  clock.advance(sim::Ls120Drive::format_duration(sim::ls120_media::floppy_1440k));
  expect_status(run({0x00, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The formatted image keeps its size, and every byte is zero.
  EXPECT_EQ(image_bytes(), Bytes(before.size(), 0));
}

// 24h is taken whenever it is listed. 26h is taken over 23h. 21h is taken over 25h. With no listed
// candidate, 24h is sent anyway.
INSTANTIATE_TEST_SUITE_P(Codes, FormatUnit,
                         ::testing::Values(FormatCase{"FirstOfTheRowListed", {0x26, 0x23, 0x24, 0}, 0x24},
                                           FormatCase{"PreferredOrderNotListOrder", {0x26, 0x23, 0, 0}, 0x26},
                                           FormatCase{"NoneListedTakesTheRowsFirst", {0x31, 0x11, 0, 0}, 0x24},
                                           FormatCase{"OnlyALaterCandidate", {0x21, 0x25, 0, 0}, 0x21}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ls120DispatchTest, InquiryIsRetriedUntilTheDriveAnswersAndFillsTheIdentityBlock) {
  boot();
  // The drive model is set to answer INQUIRY packets with the becoming-ready error for two
  // packets, which the handler must retry through.
  drive().faults().error = sim::sense::becoming_ready;
  drive().faults().error_opcode = 0x12;
  drive().faults().error_packets = 2;
  const sim::Result r = run({0x12, 0, 0, 0, 36, 0}, 36);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // Device type 0, version 2, response format 2 and a zero flags byte 7 are expected in the
  // answer.
  EXPECT_EQ(r.data[0], 0x00);
  EXPECT_EQ(r.data[2], 0x02);
  EXPECT_EQ(r.data[3], 0x02);
  EXPECT_EQ(r.data[7], 0x00);
  EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 36), "KESTRAL LS-120 VX 120MB 1.00");
  // The identity block from the control command's identity sub-command is expected to hold the
  // same 28 bytes, from offset 8, as the INQUIRY answer.
  const sim::Result identity_block = run(control(control::sub::identity, kIdentityBlockBytes));
  EXPECT_EQ(Bytes(identity_block.data.begin() + 8, identity_block.data.begin() + 36), Bytes(r.data.begin() + 8, r.data.end()));
}

TEST_F(Ls120DispatchTest, AReleasedDriveIsAnsweredAsNoDriveUntilResumed) {
  boot();
  sim::Request release = control(control::sub::release_drive, 1);
  ASSERT_EQ(run(release).srb_status, SRB_STATUS_SUCCESS);
  // With no_device at 1, ls120_dispatch answers through answer_no_drive and sends the drive
  // nothing.
  ASSERT_EQ(adapter.no_device, 1);
  const unsigned packets = drive().packets_received();

  // Anything but REQUEST SENSE and INQUIRY gets CHECK CONDITION from answer_no_drive's default.
  expect_status(run({0x00, 0, 0, 0, 0, 0}), SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  const sim::Result sense = run({0x03, 0, 0, 0, 18, 0}, 18);
  expect_status(sense, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // This is fixed-format sense with key 2 in byte 2, additional length 0Ah in byte 7 and ASC 3Ah
  // in byte 12.
  EXPECT_EQ(sense.data, (Bytes{0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0, 0, 0, 0, 0}));
  const sim::Result inquiry = run({0x12, 0, 0, 0, 36, 0}, 36);
  // The head of kNoDrive's INQUIRY answer: direct access, removable, SCSI-2, format 1, then 31
  // more bytes.
  EXPECT_EQ(Bytes(inquiry.data.begin(), inquiry.data.begin() + 5), (Bytes{0x00, 0x80, 0x02, 0x01, 0x1F}));
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.end()), "NO DRIVE FOUND!             ");
  expect_status(run(data_in(cdb10(kRead10, 0, 1), kBlock)), SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  EXPECT_EQ(drive().packets_received(), packets) << "the drive is left alone";

  // Resuming the drive is expected to let TEST UNIT READY reach the drive again and succeed.
  ASSERT_EQ(run(control(control::sub::resume_drive, 0)).srb_status, SRB_STATUS_SUCCESS);
  expect_status(run({0x00, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
}

TEST_F(Ls120DispatchTest, TheFastWriteFormRunsAsWrite10) {
  boot();
  const Bytes data(3 * kBlock, 0xC3);
  // 77h, LBA 7 in bytes 2..5, 'F' in byte 6, three blocks in bytes 7..8.
  const sim::Result r = run(data_out({0x77, 0, 0, 0, 0, 7, 'F', 0, 3, 0}, data));
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive().last_packet(), (sim::Cdb{0x2A, 0, 0, 0, 0, 7, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(image_blocks(7, 3), data);
}

TEST_F(Ls120DispatchTest, SeekThenTestUnitReadyWaitsForTheSeekToComplete) {
  boot();
  // SEEK(10) to LBA 0A00h (2560). At 36 blocks per cylinder this lies on cylinder 71. The seek is
  // left pending, and the next gated command waits it out in seek_gate.
  expect_status(run({0x2B, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(adapter.seek_pending, 1);
  const sim::Nanoseconds before = clock.now();
  expect_status(run({0x00, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(adapter.seek_pending, 0);
  // The seek across 71 cylinders and half a turn, waited out before the packet.
  EXPECT_GE(clock.now() - before, 15 * sim::kMillisecond + 71 * 3 * sim::kMillisecond);
}

TEST_F(Ls120DispatchTest, ANewDiskIsReportedOnceThenServed) {
  boot();
  port.options().request_sense_after_check = true;
  // 1440 blocks whose pattern starts at 5000 for block 0, so block 3 holds pattern 5003.
  sim::drive_test::write_pattern_image(image(), 1440, kBlock, 5000);
  ASSERT_TRUE(drive().insert(image()));
  const sim::Result attention = run({0x00, 0, 0, 0, 0, 0});
  expect_status(attention, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  // The first command after the insert gets sense key 6 with ASC 28h.
  EXPECT_EQ(attention.sense[2] & 0x0F, 0x06);
  EXPECT_EQ(attention.sense[12], 0x28);
  // Two simulated seconds pass before the medium is read.
  clock.advance(2 * sim::kSecond);
  const sim::Result capacity = run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // The answer gives last LBA 059Fh, which is 1439, for 1440 blocks, and a block length of 0200h,
  // which is 512.
  EXPECT_EQ(capacity.data, (Bytes{0, 0, 0x05, 0x9F, 0, 0, 0x02, 0}));
  EXPECT_EQ(run(data_in(cdb10(kRead10, 3, 2), 2 * kBlock)).data, pattern_blocks(5003, 2));
}

}  // namespace
}  // namespace ksparide::ls120_test
