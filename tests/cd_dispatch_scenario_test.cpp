// The CD handler's translation of the commands that are a matter of layout:
// MODE SENSE and MODE SELECT rewritten byte for byte, INQUIRY fetched whole,
// READ CAPACITY, the codes it does not serve, BDh, and the answers it gives
// when no drive was found.
#include "tests/cd_dispatch_fixture.h"

namespace ksparide::cd_test {
namespace {

// --- MODE SENSE -------------------------------------------------------------

struct ModeSenseCase {
  const char* name;
  std::array<std::uint8_t, 10> cdb;
  // The caller's buffer size, which can be smaller than the CDB's allocation.
  std::uint32_t buffer;
  std::uint16_t drive_allocation;  // packet bytes 7-8
  Bytes expected;                  // the whole caller buffer afterwards
};

// In drive_allocation, the caller's 4- or 8-byte header, plus the 8-byte descriptor when DBD is
// clear, is swapped for the drive's 8-byte header. So 40 - 4 - 8 + 8 = 36, 40 - 4 + 8 = 44, and 44
// - 8 - 8 + 8 = 36.
std::vector<ModeSenseCase> mode_sense_cases() {
  // The mode data length excludes its own field: 4 + 8 + 20 - 1 = 31 for six bytes and 8 + 8 + 20
  // - 2 = 34 for ten. The inserted descriptor gives block length 0800h = 2048. Only the 10-byte
  // replies have capabilities byte 17 cleared. The allocation's tail comes back as zeros rather
  // than EEh. With bytes 7-8 zero, an allocation in byte 4 gives the same result.
  return {
      {"Six_DescriptorInserted",
       {0x1A, 0x00, 0x2A, 0, 40, 0},
       40,
       36,
       concat({{31, kMediumType, 0, 8}, kInsertedDescriptor, capabilities_bytes(false), zeros(8)})},
      {"Six_DbdSet",
       {0x1A, 0x08, 0x2A, 0, 40, 0},
       40,
       44,
       concat({{23, kMediumType, 0, 0}, capabilities_bytes(false), zeros(16)})},
      {"Ten_DescriptorInserted",
       {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0, 44, 0},
       44,
       36,
       concat({{0, 34, kMediumType, 0, 0, 0, 0, 8}, kInsertedDescriptor, capabilities_bytes(true), zeros(8)})},
      {"Ten_DbdSet",
       {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 44, 0},
       44,
       44,
       concat({{0, 26, kMediumType, 0, 0, 0, 0, 0}, capabilities_bytes(true), zeros(16)})},
      {"Ten_AllocationInByte4",
       {0x5A, 0x00, 0x2A, 0, 44, 0, 0, 0, 0, 0},
       44,
       36,
       concat({{0, 34, kMediumType, 0, 0, 0, 0, 8}, kInsertedDescriptor, capabilities_bytes(true), zeros(8)})},
      // The caller's buffer is shorter than its allocation length: the
      // reply stops at the buffer's end.
      {"Ten_BufferShorterThanAllocation",
       {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0, 44, 0},
       20,
       36,
       concat({{0, 34, kMediumType, 0, 0, 0, 0, 8}, kInsertedDescriptor, {0x2A, 0x12, 0xA2, 0xA3}})},
  };
}

class ModeSense : public CdDispatchScenario, public ::testing::WithParamInterface<ModeSenseCase> {};

TEST_P(ModeSense, ReplyIsRewrittenByteForByte) {
  const ModeSenseCase& c = GetParam();
  boot_with_drive();
  sim::Request request = sim::Request::scsi({}, c.buffer);
  // Six bytes are taken for 1Ah and ten for 5Ah, out of the fixed 10-byte array.
  request.cdb.assign(c.cdb.begin(), c.cdb.begin() + (c.cdb[0] == 0x1A ? 6 : 10));
  request.data.assign(c.buffer, 0xEE);  // what the driver does not write shows
  const sim::Result r = run(request);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  const sim::Cdb& packet = drive().last_packet();
  // Both forms reach the drive as MODE SENSE(10).
  EXPECT_EQ(packet[0], 0x5A);
  EXPECT_EQ(packet[1], 0x00) << "DBD is never passed on";
  EXPECT_EQ(packet[2], 0x2A);
  // The drive's allocation is bytes 7-8, most significant first.
  EXPECT_EQ(packet[7] << 8 | packet[8], c.drive_allocation);
  EXPECT_EQ(r.data, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeSense, ::testing::ValuesIn(mode_sense_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// With page code 3Fh nothing is rewritten. The drive's own 4-byte header stays with no descriptor,
// followed by all four pages in order. Byte 0 is the 52 page bytes plus the 3 header bytes after
// it, which is 55.
TEST_F(CdDispatchScenario, ModeSenseSixOfAllPagesIsPassedThroughUnchanged) {
  boot_with_drive();
  const sim::Result r = run({0x1A, 0x00, 0x3F, 0, 0xFF, 0}, 255);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  const sim::Cdb& packet = drive().last_packet();
  const sim::Cdb expected_packet = {0x1A, 0x00, 0x3F, 0, 0xFF, 0, 0, 0, 251, 0, 0, 0};
  EXPECT_EQ(packet, expected_packet);
  // The drive's own 6-byte reply: header, then its pages in order.
  const Bytes pages = concat({{0x01, 0x06, 0x00, 0x05, 0, 0, 0, 0},
                              {0x0D, 0x06, 0, 0, 0, 0x3C, 0, 0x4B},
                              {0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0},
                              capabilities_bytes(false)});
  const Bytes reply = concat({{static_cast<std::uint8_t>(pages.size() + 3), kMediumType, 0, 0}, pages});
  // The rest of the 255-byte allocation comes back as zeros.
  EXPECT_EQ(r.data, concat({reply, zeros(255 - reply.size())}));
}

// --- MODE SELECT ------------------------------------------------------------

struct ModeSelectCase {
  const char* name;
  Bytes cdb;
  Bytes list;                 // the caller's buffer
  // Every expected packet is MODE SELECT(10), 55h.
  sim::Cdb expected_packet;
  Bytes expected_list;        // what the drive received
};

// This is the capabilities page with bytes 2 onward set to 42h, 43h and so on, so the list sent
// differs from what the drive holds.
Bytes page_to_select() {
  Bytes page = capabilities_bytes(false);
  for (std::size_t i = 2; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(0x40 + i);
  return page;
}

// Distinct descriptor bytes: any of them reaching the drive would show the descriptor was kept.
const Bytes kCallerDescriptor = {0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A};

std::vector<ModeSelectCase> mode_select_cases() {
  const Bytes page = page_to_select();
  // In the 10-byte header, medium type 11h moves from byte 1 of the 6-byte header to byte 2, and
  // the descriptor length is 0. The packet's length of 28 is 8 + 20.
  const Bytes sent = concat({{0, 0, 0x11, 0, 0, 0, 0, 0}, page});
  // The caller's 6-byte list is 4 + 8 + 20 = 32 bytes and its 10-byte list 8 + 8 + 20 = 36. PF
  // (10h) and SP (01h) in byte 1 are kept.
  return {
      {"Six_DescriptorDropped",
       {0x15, 0x10, 0, 0, 32, 0},
       concat({{0x00, 0x11, 0x00, 0x08}, kCallerDescriptor, page}),
       {0x55, 0x10, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0},
       sent},
      {"Six_NoDescriptor",
       {0x15, 0x10, 0, 0, 24, 0},
       concat({{0x00, 0x11, 0x00, 0x00}, page}),
       {0x55, 0x10, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0},
       sent},
      {"Ten_SavePagesAndDescriptorDropped",
       {0x55, 0x11, 0, 0, 0, 0, 0, 0, 36, 0},
       concat({{0x00, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0x08}, kCallerDescriptor, page}),
       {0x55, 0x11, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0},
       sent},
      // The list claims more than the caller's buffer holds: what is
      // missing goes to the drive as zeros, nothing is read beyond the buffer.
      {"Six_ShortBuffer",
       {0x15, 0x10, 0, 0, 32, 0},
       concat({{0x00, 0x11, 0x00, 0x08}, kCallerDescriptor, Bytes(page.begin(), page.begin() + 12)}),
       {0x55, 0x10, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0},
       concat({{0, 0, 0x11, 0, 0, 0, 0, 0}, Bytes(page.begin(), page.begin() + 12), zeros(8)})},
  };
}

class ModeSelect : public CdDispatchScenario, public ::testing::WithParamInterface<ModeSelectCase> {};

TEST_P(ModeSelect, ListIsRebuiltInTheTenByteForm) {
  const ModeSelectCase& c = GetParam();
  // The packet is what this checks: a typical drive keeps no saved pages and
  // would refuse the cases that pass SP=1 on.
  sim::DeviceOptions lenient;
  lenient.lenient_cdbs = true;
  boot_with_drive(lenient);
  sim::Request request = sim::Request::scsi({});
  request.cdb = c.cdb;
  request.data = c.list;
  const sim::Result r = run(request);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive().last_packet(), c.expected_packet);
  EXPECT_EQ(drive().last_parameter_list, c.expected_list);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeSelect, ::testing::ValuesIn(mode_select_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdDispatchScenario, ModeSelectListGoesOutInAsManyBlocksAsTheDriveAsksFor) {
  sim::DeviceOptions device;
  // With at most 6 bytes per DRQ block, the 28-byte list goes out in five blocks (4 × 6 + 4) and
  // still arrives whole.
  device.max_drq_bytes = 6;
  boot_with_drive(device);
  const ModeSelectCase c = mode_select_cases().front();
  sim::Request request = sim::Request::scsi({});
  request.cdb = c.cdb;
  request.data = c.list;
  expect_status(run(request), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive().last_parameter_list, c.expected_list);
}

TEST_F(CdDispatchScenario, ModeSelectThatTheDriveRejectsIsACheckCondition) {
  boot_with_drive();
  Bytes list = concat({{0x00, 0x00, 0x00, 0x00}, page_to_select()});
  // Byte 4 is the page code right after the 4-byte header.
  list[4] = 0x05;  // a page the drive does not have
  const sim::Result r = run(data_out({0x15, 0x10, 0, 0, 24, 0}, list));
  expect_status(r, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  // Sense is not fetched here, so the drive's own current sense is read for ASC 26h.
  EXPECT_EQ(drive().current_sense().asc, 0x26);
}

TEST_F(CdDispatchScenario, ModeSelectWithDescriptorsLongerThanTheListIsNotSent) {
  boot_with_drive();
  const unsigned before = packets();
  // This 8-byte list's descriptor length of 20h = 32 runs past its end. The handler refuses it
  // itself with GOOD SCSI status and SRB_STATUS_INVALID_REQUEST, and sends nothing.
  const sim::Result r = run(data_out({0x15, 0x10, 0, 0, 8, 0}, concat({{0, 0, 0, 0x20}, zeros(4)})));
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_INVALID_REQUEST);
  EXPECT_EQ(packets(), before);
}

// --- INQUIRY ----------------------------------------------------------------

struct InquiryCase {
  const char* name;
  std::uint8_t allocation;
  std::uint32_t buffer;
  // The number of drive packets that the one request costs.
  unsigned packets;
  // The allocation byte of the last INQUIRY packet.
  std::uint8_t last_allocation;
};

class Inquiry : public CdDispatchScenario, public ::testing::WithParamInterface<InquiryCase> {};

TEST_P(Inquiry, WholeAnswerIsFetchedAndVersionFieldsRewritten) {
  const InquiryCase& c = GetParam();
  boot_with_drive();
  const unsigned before = packets();
  const sim::Result r = run({0x12, 0, 0, 0, c.allocation, 0}, c.buffer);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(packets() - before, c.packets);
  EXPECT_EQ(drive().last_packet()[4], c.last_allocation);

  // Version bytes 2 and 3 become 02h and features byte 7 is cleared. The rest is the drive's own
  // answer, cut or zero-padded to the caller's buffer.
  const auto answer = patterned_inquiry();
  Bytes expected(answer.begin(), answer.end());
  expected[2] = 0x02;
  expected[3] = 0x02;
  expected[7] = 0x00;
  expected.resize(c.buffer, 0);
  EXPECT_EQ(r.data, expected);
  // The identity block keeps bytes 8-35 of the drive's answer as the drive gave them.
  EXPECT_EQ(identity_inquiry_field(), Bytes(answer.begin() + 8, answer.end()));
}

// A short allocation still fetches the whole answer. When byte 4, an additional length of 31,
// shows there is more, the handler asks again with 36. An allocation of 4 never read that byte, so
// a third round is needed. Larger allocations pass through as given.
INSTANTIATE_TEST_SUITE_P(Cases, Inquiry,
                         ::testing::Values(InquiryCase{"WholeAnswer", 36, 36, 1, 36},
                                           InquiryCase{"ShortAllocationAsksAgain", 5, 5, 2, 36},
                                           // The length byte itself was cut off: one more round.
                                           InquiryCase{"AllocationBelowTheLengthByteAsksTwice", 4, 4, 3, 36},
                                           InquiryCase{"LongAllocation", 96, 96, 1, 96},
                                           InquiryCase{"BufferShorterThanAllocation", 36, 2, 1, 36}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Capacity, reads, codes not served -------------------------------------

TEST_F(CdDispatchScenario, ReadCapacityGivesTheLastBlockAndBlockLength) {
  boot_with_drive();
  const sim::Result r = run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // Last LBA 31 of the 32-sector ISO, and block length 0800h = 2048.
  EXPECT_EQ(r.data, (Bytes{0, 0, 0, kDiscSectors - 1, 0, 0, 0x08, 0}));
}

TEST_F(CdDispatchScenario, ReadTenReachesTheDataTransfer) {
  boot_with_drive();
  // A READ(10) of two blocks from LBA 3 must match the ISO's disc_byte pattern from offset 3 ×
  // 2048.
  const sim::Result r = run({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0}, 2 * kSectorBytes);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  ASSERT_EQ(r.data.size(), 2 * kSectorBytes);
  for (std::uint32_t i = 0; i < r.data.size(); ++i) {
    ASSERT_EQ(r.data[i], disc_byte(3 * kSectorBytes + i)) << "byte " << i;
  }
}

TEST_F(CdDispatchScenario, CodesNotServedAreInvalidAndNeverReachTheDrive) {
  boot_with_drive();
  const unsigned before = packets();
  // The handler refuses each of these itself, with GOOD SCSI status and
  // SRB_STATUS_INVALID_REQUEST.
  for (std::uint8_t opcode : {0x08, 0x0A, 0x77, 0xBF, 0xC0, 0xFF}) {
    const sim::Result r = run({opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16);
    expect_status(r, SCSISTAT_GOOD, SRB_STATUS_INVALID_REQUEST);
  }
  EXPECT_EQ(packets(), before);
}

// --- BDh ----------------------------------------------------------------------

struct MechanismCase {
  const char* name;
  std::array<std::uint8_t, 10> cdb;
  bool drive_present;
  UCHAR scsi;
  UCHAR srb;
};

class Mechanism : public CdDispatchScenario, public ::testing::WithParamInterface<MechanismCase> {};

TEST_P(Mechanism, AnsweredWithoutTheDriveOnlyInItsOneForm) {
  const MechanismCase& c = GetParam();
  if (c.drive_present) {
    boot_with_drive();
  } else {
    boot_without_drive();
  }
  // packets() dereferences the other drive model when no PatternedCdRom was made, so it is not
  // called when there is no drive at all.
  const unsigned before = c.drive_present ? packets() : 0;
  sim::Request request = sim::Request::scsi({}, 8);
  request.cdb.assign(c.cdb.begin(), c.cdb.end());
  const sim::Result r = run(request);
  expect_status(r, c.scsi, c.srb);
  if (c.drive_present) {
    EXPECT_EQ(packets(), before);
  }
}

// Bit 2 of byte 1 with a zero length is answered without a packet. Bit 2 clear is an invalid
// request with a drive and a CHECK CONDITION without one. A nonzero length in byte 9 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mechanism,
    ::testing::Values(
        MechanismCase{"ZeroLength", {0xBD, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}, true, SCSISTAT_GOOD, SRB_STATUS_SUCCESS},
        MechanismCase{"BytesAddUpToZero", {0xBD, 0x04, 0, 0, 0, 0, 0x01, 0xFF, 0, 0}, true, SCSISTAT_GOOD,
                      SRB_STATUS_SUCCESS},
        MechanismCase{"Bit2Clear", {0xBD, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, true, SCSISTAT_GOOD,
                      SRB_STATUS_INVALID_REQUEST},
        MechanismCase{"WithLength", {0xBD, 0x04, 0, 0, 0, 0, 0, 0, 0, 8}, true, SCSISTAT_GOOD,
                      SRB_STATUS_INVALID_REQUEST},
        MechanismCase{"NoDrive_ZeroLength", {0xBD, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}, false, SCSISTAT_GOOD,
                      SRB_STATUS_SUCCESS},
        MechanismCase{"NoDrive_Bit2Clear", {0xBD, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, false, SCSISTAT_CHECK_CONDITION,
                      SRB_STATUS_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// --- No drive -------------------------------------------------------------------

TEST_F(CdDispatchScenario, WithoutADriveInquiryNamesTheMissingDriveAndTheBlockKeepsIt) {
  boot_without_drive();
  // Before any INQUIRY, the identity block's inquiry field is all zeros.
  EXPECT_EQ(identity_inquiry_field(), zeros(identity::inquiry_bytes));
  const sim::Result r = run({0x12, 0, 0, 0, 36, 0}, 40);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The made-up answer has a removable CD-ROM header, versions 02h and additional length 1Fh. "NO
  // DRIVE FOUND!" is padded with spaces to the 28 identity bytes, and the 40-byte buffer's last 4
  // bytes come back as zeros.
  Bytes name(28, ' ');
  const std::string text = "NO DRIVE FOUND!";
  std::copy(text.begin(), text.end(), name.begin());
  EXPECT_EQ(r.data, concat({{0x05, 0x80, 0x02, 0x02, 0x1F, 0, 0, 0}, name, zeros(4)}));
  // The INQUIRY leaves this name in the identity block.
  EXPECT_EQ(identity_inquiry_field(), name);
}

TEST_F(CdDispatchScenario, WithoutADriveCommandsFailAndTheSenseSaysNoMedium) {
  boot_without_drive();
  port.options().request_sense_after_check = true;
  // TEST UNIT READY, READ CAPACITY, READ(10) and MODE SENSE(10) all fail the same way.
  for (std::uint8_t opcode : {0x00, 0x25, 0x28, 0x5A}) {
    const sim::Result r = run({opcode, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    expect_status(r, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
    // Fixed-format sense with key 02h (not ready), additional length 0Ah and ASC 3Ah, medium not
    // present.
    EXPECT_EQ(r.sense, (Bytes{0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0, 0x0D, 0, 0, 0}));
  }
}

TEST_F(CdDispatchScenario, WithoutADriveSenseLongerThanTheBufferStopsAtItsEnd) {
  boot_without_drive();
  // REQUEST SENSE with allocation 252 into a 13-byte buffer gives the same sense cut after byte
  // 12, with GOOD status.
  const sim::Result r = run({0x03, 0, 0, 0, 252, 0}, 13);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data, (Bytes{0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A}));
}

}  // namespace
}  // namespace ksparide::cd_test
