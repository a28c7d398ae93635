// The LS-120 timer-driven transfers against the LS-120 drive model: the step
// constants as the timer calls show them, the staging through
// transfer_buffer, and a transfer abandoned by a reset.
#include "driver/ls120/ls120_transfer.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/ls120/ls120_test_fixture.h"

namespace ksparide::ls120_test {
namespace {

constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kVerify10 = 0x2F;

// The intervals of the timer calls a pending request arms, in order, until it
// completes (or `limit` calls have fired).
std::vector<ULONG> timer_intervals(sim::PortLayer& port, const SCSI_REQUEST_BLOCK* srb, unsigned limit = 1000) {
  std::vector<ULONG> intervals;
  while (!port.completed(srb) && port.timer_armed() && intervals.size() < limit) {
    intervals.push_back(static_cast<ULONG>((port.timer_due() - port.clock().now()) / sim::kMicrosecond));
    port.fire_timer();
  }
  return intervals;
}

std::vector<ULONG> repeated(std::initializer_list<std::pair<ULONG, unsigned>> runs) {
  std::vector<ULONG> all;
  for (const auto& [interval, count] : runs) all.insert(all.end(), count, interval);
  return all;
}

class Ls120TransferTest : public Ls120Scenario {};

TEST_F(Ls120TransferTest, AReadFromTheDrivesBufferCompletesInsideTheRequestCall) {
  boot();
  ASSERT_EQ(run(data_in(cdb10(kRead10, 100, 16), 16 * kBlock)).srb_status, SRB_STATUS_SUCCESS);
  // The drive read on after the last request: the next blocks are in its
  // buffer, no seek, no timer call.
  const SCSI_REQUEST_BLOCK* srb = port.start(data_in(cdb10(kRead10, 116, 8), 8 * kBlock));
  ASSERT_TRUE(port.completed(srb));
  EXPECT_FALSE(port.timer_armed());
  const sim::Result r = port.result_of(srb);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data, pattern_blocks(116, 8));
  EXPECT_EQ(drive().last_packet(), (sim::Cdb{kRead10, 0, 0, 0, 0, 116, 0, 0, 8, 0, 0, 0}));
}

struct WaitCase {
  const char* settings;
  std::vector<ULONG> intervals;
};

class WaitStepPacing : public Ls120TransferTest, public ::testing::WithParamInterface<WaitCase> {};

// A drive that stays busy after the packet: two direct runs, the first timer
// call (40 ms, or 10 ms with SLOW), 12 at 10 ms, then 50 ms until the count
// reaches 47: COMMAND TIMEOUT.
TEST_P(WaitStepPacing, ABusyDriveTimesOutAtTheCountOf47) {
  boot({}, GetParam().settings);
  drive().faults().busy_after_packet = 60 * sim::kSecond;
  const SCSI_REQUEST_BLOCK* srb = port.start(data_in(cdb10(kRead10, 0, 1), kBlock));
  EXPECT_EQ(timer_intervals(port, srb), GetParam().intervals);
  ASSERT_TRUE(port.completed(srb));
  expect_status(port.result_of(srb), SCSISTAT_BUSY, SRB_STATUS_COMMAND_TIMEOUT);
  drive().faults().busy_after_packet = 0;
  port.reset_bus();
}

INSTANTIATE_TEST_SUITE_P(
    Options, WaitStepPacing,
    ::testing::Values(WaitCase{"BIDI", repeated({{40'000, 1}, {10'000, 12}, {50'000, 38}})},
                      WaitCase{"BIDI SLOW", repeated({{10'000, 1}, {10'000, 12}, {50'000, 38}})}),
    [](const auto& info) { return std::string(info.index == 0 ? "Fast" : "Slow"); });

TEST_F(Ls120TransferTest, ADriveThatNeverFreesItselfGetsSeventyStartAttempts) {
  boot();
  const unsigned packets_before = drive().packets_received();
  drive().faults().silent = true;  // the bus floats: BSY and DRQ read set
  const SCSI_REQUEST_BLOCK* srb = port.start(data_in(cdb10(kRead10, 0, 1), kBlock));
  EXPECT_EQ(timer_intervals(port, srb), repeated({{10'000, 34}, {15'000, 35}}));
  ASSERT_TRUE(port.completed(srb));
  expect_status(port.result_of(srb), SCSISTAT_BUSY, SRB_STATUS_BUSY);
  EXPECT_EQ(drive().packets_received(), packets_before);
  drive().faults().silent = false;
}

TEST_F(Ls120TransferTest, AResetBetweenTimerCallsLeavesTheTransferAbandoned) {
  boot();
  drive().faults().busy_after_packet = 60 * sim::kSecond;
  const SCSI_REQUEST_BLOCK* srb = port.start(data_in(cdb10(kRead10, 0, 1), kBlock));
  ASSERT_TRUE(port.fire_timer());
  ASSERT_TRUE(port.timer_armed());
  port.reset_bus();
  ASSERT_TRUE(port.completed(srb));
  EXPECT_EQ(port.result_of(srb).srb_status, SRB_STATUS_BUS_RESET);
  // The timer call armed before the reset fires and does nothing: the
  // verifier would report a second completion or a call for a dead request.
  EXPECT_EQ(port.run_timers(), 1u);
  EXPECT_FALSE(port.timer_armed());
}

TEST_F(Ls120TransferTest, AVerifyWithoutDataEndsGoodAfterTheDriveIsDone) {
  boot();
  const sim::Result r = run(sim::Request::scsi({kVerify10, 0, 0, 0, 0, 0, 0, 0, 200, 0}));
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive().last_packet()[0], kVerify10);
}

// Blocks straddle the port layer's scattered pages, and a drive that has
// read far ahead offers blocks larger than transfer_buffer: each is staged in
// buffer-sized pieces and lands intact.
TEST_F(Ls120TransferTest, BlocksLargerThanTheStagingBufferAndAcrossPagesArriveIntact) {
  sim::Ls120Options options;
  options.device.max_drq_bytes = 0;  // as large as the byte count allows
  options.device.timing.read_ahead_sectors = 128;
  boot(options);
  port.options().buffer_page_offset = 1000;
  ASSERT_EQ(run(data_in(cdb10(kRead10, 10, 2), 2 * kBlock)).srb_status, SRB_STATUS_SUCCESS);
  clock.advance(2 * sim::kSecond);  // the drive fills its buffer
  const sim::Result r = run(data_in(cdb10(kRead10, 12, 100), 100 * kBlock));
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data, pattern_blocks(12, 100));

  Bytes written(40 * kBlock);
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 11 + i / 509);
  expect_status(run(data_out(cdb10(kWrite10, 300, 40), written)), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(image_blocks(300, 40), written);
}

TEST_F(Ls120TransferTest, ADriveErrorBeforeTheDataEndsWithCheckCondition) {
  sim::Ls120Options options;
  options.write_protected = true;
  boot(options);
  port.options().request_sense_after_check = true;
  const sim::Result r = run(data_out(cdb10(kWrite10, 0, 4), Bytes(4 * kBlock, 0x77)));
  expect_status(r, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  ASSERT_GE(r.sense.size(), 14u);
  EXPECT_EQ(r.sense[2] & 0x0F, 0x07);
  EXPECT_EQ(r.sense[12], 0x27);
  EXPECT_EQ(image_blocks(0, 4), pattern_blocks(0, 4));
}

// A drive that fails partway through a read ends the command with ERR
// instead of offering the next block; the request says so at once rather
// than polling out its count as a busy drive.
TEST_F(Ls120TransferTest, AReadErrorPartwayEndsWithCheckConditionAndTheSense) {
  sim::Ls120Options options;
  options.device.faults.bad_sectors = sim::SectorRange{40, 2};
  boot(options);
  port.options().request_sense_after_check = true;
  const sim::Result r = run(data_in(cdb10(kRead10, 32, 16), 16 * kBlock));
  expect_status(r, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  ASSERT_GE(r.sense.size(), 14u);
  EXPECT_EQ(r.sense[2] & 0x0F, 0x03);
  EXPECT_EQ(r.sense[12], 0x11);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 8 * kBlock), pattern_blocks(32, 8));
}

}  // namespace
}  // namespace ksparide::ls120_test
