// How the CD handler reports and recovers: a drive error reaches the caller as
// CHECK CONDITION and then, through the port layer's REQUEST SENSE, as
// corrected sense data; a drive that stays busy gets one adapter reset early
// after start-up and never again; a pending SEEK holds the next command back
// until the drive shows it complete.
#include <algorithm>

#include "sim/bus/io_bus.h"
#include "tests/cd_dispatch_fixture.h"

namespace ksparide::cd_test {
namespace {

constexpr std::uint16_t kControlPort = kPort + 2;
constexpr std::uint8_t kInitActive = 0x00;  // every control line inactive but nINIT
constexpr std::uint16_t kDisarmed = 0xED;

// --- Sense corrections --------------------------------------------------------

struct SenseCase {
  const char* name;
  sim::Sense reported;  // what the drive holds (its key byte as the drive sends it)
  std::uint8_t key_byte;
  std::uint8_t asc;
  std::uint8_t ascq;
};

class SenseCorrection : public CdDispatchScenario, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(SenseCorrection, DriveErrorReachesTheCallerAsCorrectedSense) {
  const SenseCase& c = GetParam();
  boot_with_drive();
  drive().faults().error = c.reported;
  drive().faults().error_opcode = 0x25;
  drive().faults().error_packets = 1;
  port.options().request_sense_after_check = true;

  const sim::Result r = run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  expect_status(r, SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  EXPECT_EQ(r.data, zeros(8)) << "no data for a failed command";
  EXPECT_EQ(r.sense_srb_status, SRB_STATUS_SUCCESS);
  ASSERT_EQ(r.sense.size(), 18u);
  EXPECT_EQ(r.sense[0], 0x70);
  EXPECT_EQ(r.sense[2], c.key_byte);
  EXPECT_EQ(r.sense[12], c.asc);
  EXPECT_EQ(r.sense[13], c.ascq);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenseCorrection,
    ::testing::Values(SenseCase{"IncorrectLengthCleared", {0x25, 0x24, 0x00}, 0x05, 0x24, 0x00},
                      SenseCase{"IncompatibleFormatBecomesIllegalMode", {0x03, 0x30, 0x02}, 0x03, 0x64, 0x00},
                      SenseCase{"CannotReadMediumUnchanged", {0x03, 0x30, 0x00}, 0x03, 0x30, 0x00},
                      SenseCase{"NoMediumUnchanged", {0x02, 0x3A, 0x01}, 0x02, 0x3A, 0x01}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdDispatchScenario, RequestSenseLongerThanTheBufferStopsAtItsEnd) {
  boot_with_drive();
  drive().faults().error = sim::Sense{0x25, 0x30, 0x02};
  drive().faults().error_opcode = 0x25;
  drive().faults().error_packets = 1;
  expect_status(run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8), SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);

  const sim::Result r = run({0x03, 0, 0, 0, 18, 0}, 14);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(r.data, (Bytes{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x64, 0x00}));
}

// --- Busy drive -------------------------------------------------------------------

// What the trace of one request shows about adapter resets.
struct ResetTrace {
  unsigned pulses = 0;
  sim::Nanoseconds pulse_length = 0;  // nINIT active until the control register was restored
  sim::Nanoseconds quiet_after = 0;   // from the restore to the next port access
  bool data_lines_high = false;       // FFh on the data lines before the pulse
};

bool same_access(const sim::Access& a, const sim::Access& b) {
  return a.write == b.write && a.port == b.port && a.value == b.value;
}

bool is_init_active(const sim::Access& a) { return a.write && a.port == kControlPort && a.value == kInitActive; }

// At the slowest timing every access is repeated; a run of equal accesses
// counts as one.
ResetTrace reset_trace(const sim::AccessRecorder& recorder) {
  ResetTrace trace;
  const auto& accesses = recorder.accesses();
  for (std::size_t i = 0; i < accesses.size(); ++i) {
    if (!is_init_active(accesses[i]) || (i > 0 && is_init_active(accesses[i - 1]))) continue;
    ++trace.pulses;
    trace.data_lines_high = i > 0 && accesses[i - 1].write && accesses[i - 1].port == kPort &&
                            accesses[i - 1].value == 0xFF;
    std::size_t restore = i;
    while (restore < accesses.size() && is_init_active(accesses[restore])) ++restore;
    std::size_t next = restore;
    while (next < accesses.size() && same_access(accesses[next], accesses[restore])) ++next;
    if (next < accesses.size()) {
      trace.pulse_length = accesses[restore].time - accesses[i].time;
      trace.quiet_after = accesses[next].time - accesses[next - 1].time;
    }
  }
  return trace;
}

class BusyDrive : public CdDispatchScenario {
 protected:
  // A TEST UNIT READY to a drive that shows BSY all along, traced.
  std::pair<sim::Result, ResetTrace> test_unit_ready_while_busy() {
    drive().faults().silent = true;
    sim::AccessRecorder recorder;
    bus.set_recorder(&recorder);
    const sim::Result r = run({0x00, 0, 0, 0, 0, 0});
    bus.set_recorder(nullptr);
    drive().faults().silent = false;
    return {r, reset_trace(recorder)};
  }
};

TEST_F(BusyDrive, FirstEpisodeResetsTheAdapterOnceAndTheSecondDoesNot) {
  boot_with_drive();
  const auto [first, first_trace] = test_unit_ready_while_busy();
  expect_status(first, SCSISTAT_BUSY, SRB_STATUS_BUSY);
  EXPECT_EQ(first_trace.pulses, 1u);
  EXPECT_TRUE(first_trace.data_lines_high);
  EXPECT_GE(first_trace.pulse_length, sim::kMillisecond);
  EXPECT_LT(first_trace.pulse_length, 2 * sim::kMillisecond);
  EXPECT_GE(first_trace.quiet_after, sim::kSecond);
  EXPECT_GE(first.elapsed, sim::kSecond + 20 * sim::kMillisecond);
  EXPECT_EQ(adapter.cd_probe_count, kDisarmed);

  // The drive answers again after its reset; then it is busy once more.
  clock.advance(2 * sim::kSecond);
  run({0x00, 0, 0, 0, 0, 0});
  const auto [second, second_trace] = test_unit_ready_while_busy();
  expect_status(second, SCSISTAT_BUSY, SRB_STATUS_BUSY);
  EXPECT_EQ(second_trace.pulses, 0u);
  EXPECT_GE(second.elapsed, 20 * sim::kMillisecond);
  EXPECT_LT(second.elapsed, sim::kSecond);
}

struct CountCase {
  unsigned ready_before;  // TEST UNIT READY commands the drive answered first
  std::uint16_t count_after_ready;
  unsigned pulses;
};

class BusyAfterTestUnitReady : public BusyDrive, public ::testing::WithParamInterface<CountCase> {};

TEST_P(BusyAfterTestUnitReady, ResetOnlyBeforeTheEleventh) {
  const CountCase& c = GetParam();
  boot_with_drive();
  for (unsigned i = 0; i < c.ready_before; ++i) {
    expect_status(run({0x00, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  }
  EXPECT_EQ(adapter.cd_probe_count, c.count_after_ready);
  const auto [r, trace] = test_unit_ready_while_busy();
  expect_status(r, SCSISTAT_BUSY, SRB_STATUS_BUSY);
  EXPECT_EQ(trace.pulses, c.pulses);
  EXPECT_EQ(adapter.cd_probe_count, kDisarmed);
}

INSTANTIATE_TEST_SUITE_P(Counts, BusyAfterTestUnitReady,
                         ::testing::Values(CountCase{0, 0, 1}, CountCase{9, 9, 1}, CountCase{10, 10, 0},
                                           CountCase{11, kDisarmed, 0}, CountCase{14, kDisarmed, 0}));

TEST_F(BusyDrive, OtherCommandsAreCountedNotAndStillGetTheReset) {
  boot_with_drive();
  for (int i = 0; i < 12; ++i) run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(adapter.cd_probe_count, 0u);
  drive().faults().silent = true;
  sim::AccessRecorder recorder;
  bus.set_recorder(&recorder);
  const sim::Result r = run({0x12, 0, 0, 0, 36, 0}, 36);
  bus.set_recorder(nullptr);
  expect_status(r, SCSISTAT_BUSY, SRB_STATUS_BUSY);
  EXPECT_EQ(reset_trace(recorder).pulses, 1u);
}

// --- Seek gate ----------------------------------------------------------------------

struct GateCase {
  const char* name;
  std::uint8_t seek_pending;
  std::uint8_t accumulated;  // status bits seen since the last clear
  bool drive_busy;
  UCHAR scsi;
  UCHAR srb;
};

class SeekGate : public CdDispatchScenario, public ::testing::WithParamInterface<GateCase> {};

TEST_P(SeekGate, PendingSeekIsWaitedForBeforeTheCommand) {
  const GateCase& c = GetParam();
  boot_with_drive();
  drive().faults().silent = c.drive_busy;
  adapter.seek_pending = c.seek_pending;
  adapter.status_accumulator = c.accumulated;
  const unsigned before = packets();
  const sim::Result r = run({0x00, 0, 0, 0, 0, 0});
  expect_status(r, c.scsi, c.srb);
  EXPECT_EQ(adapter.seek_pending, 0);
  if (c.drive_busy) {
    // 40 waits of 80 polls, and the command never got as far as the packet
    // step (which would have reset the adapter).
    EXPECT_GE(r.elapsed, 40 * 80 * 125 * sim::kMicrosecond);
    EXPECT_EQ(adapter.cd_probe_count, 1);
  } else {
    EXPECT_EQ(packets(), before + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeekGate,
    ::testing::Values(GateCase{"NoSeek", 0, 0x00, false, SCSISTAT_GOOD, SRB_STATUS_SUCCESS},
                      GateCase{"SeekSeenComplete", 1, 0x10, false, SCSISTAT_GOOD, SRB_STATUS_SUCCESS},
                      GateCase{"SeekCompleteAtTheDrive", 1, 0x00, false, SCSISTAT_GOOD, SRB_STATUS_SUCCESS},
                      GateCase{"SeekNeverCompletes", 1, 0x00, true, SCSISTAT_BUSY, SRB_STATUS_BUSY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CdDispatchScenario, GateAppliesOnlyToTheCommandsThatNeedIt) {
  boot_with_drive();
  adapter.seek_pending = 1;
  adapter.status_accumulator = 0;
  // READ CAPACITY is not gated: the pending seek is still pending after it.
  expect_status(run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(adapter.seek_pending, 1);
}

}  // namespace
}  // namespace ksparide::cd_test
