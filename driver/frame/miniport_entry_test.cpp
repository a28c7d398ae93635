/*
 * Tests the miniport entry points against a simulated port layer and bus: what the driver
 * registers and reports, request screening, bus resets, the guard against a second load, routing
 * to a handler, and the timer-call relay. Each test loads the driver through the fixture. It then
 * drives requests, resets or timer firings through the port object and checks statuses, data
 * bytes, register writes and clock times. The timer tests use plain step functions that log the
 * simulated time into globals, which their fixture clears.
 */
#include "driver/frame/miniport_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "sim/bus/io_bus.h"
#include "sim/drives/task_file_stub.h"
#include "tests/kit/port_layer_fixture.h"

namespace ksparide {
namespace {

using ::testing::ElementsAreArray;
using sim::Request;
using sim::Result;

// Adds nothing to the port-layer fixture; it names the suite and is the base of the timer tests.
class MiniportEntryTest : public ks::test::PortLayerTest {};

TEST_F(MiniportEntryTest, RegistersItsCallbacksAndReportsItsCapabilities) {
  // Every field the driver must set holds something else when it is called.
  static ACCESS_RANGE foreign_ranges[1]{};
  // Each preset value differs from what report_capabilities writes, so a field the driver left
  // unset would show the preset instead of the expected value.
  port.options().preset_config = [](PORT_CONFIGURATION_INFORMATION& config) {
    config.AlignmentMask = 0x1FF;
    config.AccessRanges = &foreign_ranges;
    config.NumberOfBuses = 4;
    config.ScatterGather = FALSE;
    config.Master = FALSE;
    config.CachesData = TRUE;
    config.AdapterScansDown = TRUE;
    config.AtdiskPrimaryClaimed = TRUE;
    config.AtdiskSecondaryClaimed = TRUE;
    config.Dma32BitAddresses = FALSE;
    config.DemandMode = TRUE;
    config.MapBuffers = FALSE;
    config.NeedPhysicalAddresses = FALSE;
    config.ReceiveEvent = TRUE;
    config.BufferAccessScsiPortControlled = TRUE;
  };
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  const HW_INITIALIZATION_DATA& r = port.registration();
  // The driver fills this from kHwInitializationDataSize32, and the test pins that constant at 76.
  EXPECT_EQ(r.HwInitializationDataSize, 76u);
  EXPECT_EQ(r.AdapterInterfaceType, Isa);
  EXPECT_EQ(r.HwInterrupt, nullptr);
  EXPECT_EQ(r.HwDmaStarted, nullptr);
  EXPECT_EQ(r.HwAdapterState, nullptr);
  // The driver value-initializes the registration and sets none of these, so together they must
  // sum to zero.
  EXPECT_EQ(r.DeviceExtensionSize + r.SpecificLuExtensionSize + r.SrbExtensionSize + r.NumberOfAccessRanges, 0u);
  EXPECT_TRUE(r.MapBuffers && r.NeedPhysicalAddresses);
  EXPECT_FALSE(r.TaggedQueuing || r.AutoRequestSense || r.MultipleRequestPerLu || r.ReceiveEvent);
  EXPECT_EQ(r.VendorId, nullptr);
  EXPECT_EQ(r.DeviceId, nullptr);
  // The context is the address of g_initialization_context, which DriverEntry zeroes just before
  // handing it over.
  ASSERT_NE(port.registration_context(), nullptr);
  EXPECT_EQ(*static_cast<const std::uint32_t*>(port.registration_context()), 0u);

  const PORT_CONFIGURATION_INFORMATION& c = port.config();
  EXPECT_EQ(c.MaximumTransferLength, 0x10000u);
  EXPECT_EQ(c.NumberOfPhysicalBreaks, 23u);
  EXPECT_EQ(c.AlignmentMask, 3u);
  EXPECT_EQ(c.AccessRanges, nullptr);
  EXPECT_EQ(c.NumberOfBuses, 1);
  EXPECT_EQ(c.MaximumNumberOfTargets, 1);
  // The expected list pairs with these twelve flags by position: for example the seventh,
  // Dma32BitAddresses, must be 1 and the eighth, DemandMode, must be 0.
  const std::vector<int> flags{c.ScatterGather,     c.Master,       c.CachesData,           c.AdapterScansDown,
                               c.AtdiskPrimaryClaimed, c.AtdiskSecondaryClaimed, c.Dma32BitAddresses, c.DemandMode,
                               c.MapBuffers,         c.NeedPhysicalAddresses, c.ReceiveEvent,
                               c.BufferAccessScsiPortControlled};
  EXPECT_THAT(flags, ElementsAreArray({1, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0}));
  // HwFindAdapter writes FALSE to Again on both of its return paths.
  EXPECT_FALSE(port.again());

  // What the port layer filled and the driver has no business with stays.
  const PORT_CONFIGURATION_INFORMATION before = port.initial_config(r);
  EXPECT_EQ(std::memcmp(c.InitiatorBusId, before.InitiatorBusId, sizeof c.InitiatorBusId), 0);
  EXPECT_EQ(c.BusInterruptLevel, before.BusInterruptLevel);
  EXPECT_EQ(c.InterruptMode, before.InterruptMode);
  EXPECT_EQ(c.DmaChannel, before.DmaChannel);
  EXPECT_EQ(c.DmaPort, before.DmaPort);
  EXPECT_EQ(c.SystemIoBusNumber, before.SystemIoBusNumber);
  EXPECT_EQ(c.AdapterInterfaceType, before.AdapterInterfaceType);
}

TEST_F(MiniportEntryTest, ScreeningAnswersOtherAddressesAndFunctions) {
  struct Case {
    const char* what;
    Request request;
    UCHAR srb_status;
    UCHAR scsi_status;
    std::vector<std::pair<std::size_t, std::uint8_t>> written;  // data bytes that change
  };
  // Each buffer is filled with 0xEE, so any byte the driver writes shows up as a change.
  auto with = [](Request r, UCHAR target, UCHAR lun, std::size_t length) {
    r.target_id = target;
    r.lun = lun;
    r.data.assign(length, 0xEE);
    return r;
  };
  // 0x21 is the invalid-target status, 0x20 invalid unit and 0x06 invalid request. On a missing
  // unit only INQUIRY and REQUEST SENSE get GOOD with data. With a 4-byte buffer, sense byte 12 is
  // skipped because put_data_byte stops at DataTransferLength, and with no buffer nothing is
  // written. Other commands and functions on a missing unit keep CHECK CONDITION (0x02), while
  // functions other than EXECUTE SCSI on unit 0 reach screen_function.
  const Case cases[] = {
      {"INQUIRY to target 1", with(Request::scsi({0x12, 0, 0, 0, 36, 0}), 1, 0, 36), 0x21, 0x00, {}},
      {"INQUIRY to unit 1", with(Request::scsi({0x12, 0, 0, 0, 36, 0}), 0, 1, 36), 0x20, 0x00, {{0, 0x7F}}},
      {"REQUEST SENSE to unit 2", with(Request::scsi({0x03, 0, 0, 0, 18, 0}), 0, 2, 18), 0x20, 0x00,
       {{0, 0x70}, {2, 0x05}, {12, 0x25}}},
      {"REQUEST SENSE to unit 1, 4-byte buffer", with(Request::scsi({0x03, 0, 0, 0, 4, 0}), 0, 1, 4), 0x20, 0x00,
       {{0, 0x70}, {2, 0x05}}},
      {"INQUIRY to unit 1, no buffer", with(Request::scsi({0x12, 0, 0, 0, 0, 0}), 0, 1, 0), 0x20, 0x00, {}},
      {"TEST UNIT READY to unit 1", with(Request::scsi({0x00}), 0, 1, 0), 0x20, 0x02, {}},
      {"abort to unit 1", with(Request::of_function(SRB_FUNCTION_ABORT_COMMAND), 0, 1, 0), 0x20, 0x02, {}},
      {"abort", Request::of_function(SRB_FUNCTION_ABORT_COMMAND), 0x06, 0x00, {}},
      {"reset device", Request::of_function(SRB_FUNCTION_RESET_DEVICE), 0x06, 0x00, {}},
      {"flush", Request::of_function(SRB_FUNCTION_FLUSH), 0x06, 0x00, {}},
      {"shutdown", Request::of_function(SRB_FUNCTION_SHUTDOWN), 0x06, 0x00, {}},
  };
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  for (const Case& c : cases) {
    const Result result = port.execute(c.request);
    EXPECT_EQ(result.srb_status, c.srb_status) << c.what;
    EXPECT_EQ(result.scsi_status, c.scsi_status) << c.what;
    std::vector<std::uint8_t> expected = c.request.data;
    // The expected data is the 0xEE fill with only the listed bytes replaced.
    for (const auto& [index, value] : c.written) expected[index] = value;
    EXPECT_EQ(result.data, expected) << c.what;
    // Every screening path ends in complete_request, which always asks for the next request.
    EXPECT_TRUE(port.next_request_wanted()) << c.what;
  }
}

TEST_F(MiniportEntryTest, ResetBusRequestResetsTheDriveAndSucceeds) {
  sim::TaskFileStub drive;
  // The stub drive sits behind a printer port at 0x378 so that the reset's register write can be
  // logged.
  add_adapter(add_printer_port(0x378), &drive);
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  adapter.timer_active = 1;  // as during a timer-driven transfer
  // Only writes made by the reset are compared: the log is sliced from this count.
  const std::size_t writes_before = drive.write_log().size();

  // screen_function hands the request to HwResetBus, which ends it with BUS_RESET, and then
  // overwrites its status with success.
  const Result result = port.execute(Request::of_function(SRB_FUNCTION_RESET_BUS));
  EXPECT_EQ(result.srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(adapter.timer_active, 0);
  EXPECT_TRUE(port.next_request_wanted());
  // The soft reset is a single write of 08h to register 7 of the command block, the register
  // HwResetBus addresses as reg_status.
  const std::vector<sim::TaskFileStub::RegisterWrite> soft_reset{{sim::TaskFileStub::Block::command, 7, 0x08}};
  EXPECT_EQ(std::vector(drive.write_log().begin() + writes_before, drive.write_log().end()), soft_reset);
}

TEST_F(MiniportEntryTest, BusResetFromThePortLayerAsksForTheNextRequest) {
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  // FLUSH is not EXECUTE SCSI, so screen_function completes it at once with INVALID_REQUEST before
  // the reset comes.
  SCSI_REQUEST_BLOCK* pending = port.start(Request::of_function(SRB_FUNCTION_FLUSH));
  ASSERT_TRUE(port.completed(pending));
  adapter.timer_active = 1;
  // Here the port layer calls HwResetBus directly, not through a request.
  port.reset_bus(0);
  EXPECT_EQ(adapter.timer_active, 0);
  EXPECT_EQ(port.outstanding(), 0u);
  EXPECT_TRUE(port.next_request_wanted());
  EXPECT_EQ(port.result_of(pending).srb_status, SRB_STATUS_INVALID_REQUEST) << "a finished request is not ended again";
}

TEST_F(MiniportEntryTest, SecondLoadReportsNoAdapterAndTouchesNothing) {
  // The first load, with settings, serves one request whose answer is kept for comparison after
  // the second load.
  ASSERT_EQ(load_driver("P:378"), STATUS_SUCCESS);
  const Result served = port.execute(Request::scsi({0x00}));
  // A copy of the whole adapter state, used later to show that the second load left the identity
  // block as it was.
  const AdapterState after_first = adapter;
  // From here on every bus access is recorded, and the second load must make none; an unchanged
  // clock shows it spent no delay either.
  sim::AccessRecorder recorder;
  bus.set_recorder(&recorder);
  const sim::Nanoseconds before = clock.now();

  // Reading the settings would turn them to upper case.
  EXPECT_EQ(load_driver("p:378"), STATUS_NO_SUCH_DEVICE);
  // driver_entry_count is now 2, so HwFindAdapter stops at its guard, before defaults, settings,
  // discovery or report_capabilities.
  EXPECT_EQ(port.find_adapter_answer(), SP_RETURN_NOT_FOUND);
  EXPECT_FALSE(port.again());
  EXPECT_TRUE(recorder.accesses().empty());
  EXPECT_EQ(clock.now(), before);
  const PORT_CONFIGURATION_INFORMATION untouched = port.initial_config(port.registration());
  // The config matches the untouched one because report_capabilities never ran.
  EXPECT_EQ(std::memcmp(&port.config(), &untouched, sizeof untouched), 0);
  EXPECT_EQ(adapter.identity_block, after_first.identity_block);
  EXPECT_EQ(adapter.driver_entry_count, 2);
  EXPECT_EQ(port.settings_after_find(), "p:378") << "the second instance does not even read its settings";
  bus.set_recorder(nullptr);

  // The first instance goes on serving, unchanged.
  const Result after = port.execute(Request::scsi({0x00}));
  EXPECT_EQ(after.srb_status, served.srb_status);
  EXPECT_EQ(after.scsi_status, served.scsi_status);
  EXPECT_NE(after.srb_status, SRB_STATUS_NO_DEVICE);
}

// Control sub-function 03h is the LS-120 handler's alone: it puts the drive's
// status summary in the caller's byte; the CD handler answers it without
// touching the buffer.
TEST_F(MiniportEntryTest, RequestsGoToTheHandlerOfTheIdentifiedDriveKind) {
  // With no drive attached, discovery finds nothing, and set_defaults leaves ls120_mode at 0.
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  ASSERT_EQ(adapter.ls120_mode, 0) << "no drive found: the CD handler serves";
  const std::uint8_t untouched = 0xEE;
  // Switching back and forth shows that HwStartIo reads ls120_mode on every request rather than
  // once.
  for (const std::uint8_t ls120_mode : {1, 0, 1}) {
    SCOPED_TRACE(int{ls120_mode});
    adapter.ls120_mode = ls120_mode;
    // Byte 9 carries sub-function 03h, and the caller's byte starts as 0xEE so any write to it
    // shows.
    Request status = Request::scsi({0x77, 'K', 'E', 'S', 'T', 'R', 'A', 'L', 0x00, 0x03}, 1);
    status.data[0] = untouched;
    const Result r = port.execute(status);
    EXPECT_EQ(r.srb_status, SRB_STATUS_SUCCESS);
    if (ls120_mode == 1) {
      EXPECT_NE(r.data[0], untouched) << "the LS-120 handler answered";
    } else {
      EXPECT_EQ(r.data[0], untouched) << "the CD handler answered";
    }
  }
}

// --- Timer calls -------------------------------------------------------------------

// Steps that note when they ran.
std::vector<sim::Nanoseconds> g_first_step_runs;
// These are globals because the steps are plain PHW_TIMER functions that receive only the device
// extension.
std::vector<sim::Nanoseconds> g_second_step_runs;
sim::Clock* g_step_clock = nullptr;
void first_step(PVOID) { g_first_step_runs.push_back(g_step_clock->now()); }
void second_step(PVOID) { g_second_step_runs.push_back(g_step_clock->now()); }

class TimerCallTest : public MiniportEntryTest {
 protected:
  // Clears both logs for each test and points the steps at this fixture's clock.
  TimerCallTest() {
    g_first_step_runs.clear();
    g_second_step_runs.clear();
    g_step_clock = &clock;
  }
};

TEST_F(TimerCallTest, AStepRunsOnceAfterItsInterval) {
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  port.record_timer_calls(true);
  const sim::Nanoseconds start = clock.now();
  // 50,000 microseconds is 50 ms, so the one recorded run must be at start plus 50 ms.
  request_timer_call(port.device_extension(), &first_step, 50'000);
  ASSERT_TRUE(port.fire_timer());
  EXPECT_THAT(g_first_step_runs, ElementsAreArray({start + 50 * sim::kMillisecond}));
  EXPECT_FALSE(port.timer_armed());
  // One RequestTimerCall notification, because no call was out when the step was asked for.
  EXPECT_EQ(port.timer_calls().size(), 1u);
}

// A bus reset ends the request whose call is out; the next request asks for
// a step before that call has come.
TEST_F(TimerCallTest, AStepAskedForWhileAStaleCallIsOutGetsItsOwnCallWhenThatOneComes) {
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  const sim::Nanoseconds start = clock.now();
  // Arms the only call, due at 125 ms, with first_step as its step.
  request_timer_call(port.device_extension(), &first_step, 125'000);
  // HwResetBus clears the step and any delay but leaves timer_call_out set, since the call is
  // still with the port layer.
  port.reset_bus(0);
  clock.advance(100 * sim::kMillisecond);
  // timer_call_out is still 1, so request_timer_call only records second_step and its 50,000
  // microsecond delay.
  request_timer_call(port.device_extension(), &second_step, 50'000);  // the verifier sees no second call

  ASSERT_TRUE(port.fire_timer());  // the stale call, at 125 ms
  EXPECT_TRUE(g_first_step_runs.empty()) << "the reset dropped the first step";
  EXPECT_TRUE(g_second_step_runs.empty()) << "the second step never runs sooner than it asked";
  ASSERT_TRUE(port.fire_timer());
  // When the stale call comes at 125 ms, timer_call finds the stored delay and re-arms for 50 ms.
  // The step therefore runs at 175 ms, later than the 150 ms it would have meant when it asked.
  EXPECT_THAT(g_second_step_runs, ElementsAreArray({start + 175 * sim::kMillisecond}));
  EXPECT_FALSE(port.timer_armed());
}

TEST_F(TimerCallTest, AStaleCallWithNoStepAskedForDoesNothing) {
  ASSERT_EQ(load_driver(), STATUS_SUCCESS);
  request_timer_call(port.device_extension(), &first_step, 50'000);
  port.reset_bus(0);
  // Step and delay are both cleared, so the stale call only marks the call as no longer out.
  ASSERT_TRUE(port.fire_timer());
  EXPECT_TRUE(g_first_step_runs.empty());
  EXPECT_FALSE(port.timer_armed());
}

}  // namespace
}  // namespace ksparide
