/*
 * Tests the simulated port layer against a fake miniport whose HwStartIo picks its behaviour from
 * the first CDB byte: good, timer-driven, CHECK CONDITION, BUSY, scattered-buffer walks, and one
 * deliberate contract breach per fault code. The fake's routines share state through the global
 * `fake`, which each fixture resets. fake_entry registers them through ScsiPortInitialize, so a
 * test first calls load() and then drives requests with execute() or with start(), reset_bus() and
 * run_timers(). Each test ends by checking the breaches the verifier recorded: none, or the one
 * its fault should trip.
 */
#include "sim/scsiport/port_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/interface/port_io.h"
#include "driver/interface/vmm.h"
#include "sim/bus/io_bus.h"

namespace sim {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What the fake miniport does with a request, chosen by its operation code.
enum Act : UCHAR {
  kRequestSense = 0x03,
  kGood = 0x20,
  kCompleteOnThirdTimer = 0x21,
  kCheckCondition = 0x22,
  kBusyWhileCounting = 0x23,
  kPollForever = 0x24,
  kWalkPieces = 0x25,
  // Faults.
  kCompleteTwice = 0x01,
  kNeverComplete = 0x02,
  // REQUEST SENSE already uses 0x03, and fake_start uses these values as case labels, so this
  // fault sits at 0x43 to keep the labels distinct.
  kNoNextRequest = 0x03 + 0x40,
  kTwoTimers = 0x04,
  kCompleteAgainFromTimer = 0x05,
  kWritePastEnd = 0x06,
  kWriteBeforeStart = 0x07,
  kLeavePending = 0x08,
  kLeaveInterruptsOff = 0x09,
  kStartIoFalse = 0x0A,
  kPhysicalPastEnd = 0x0B,
  kCompleteForeign = 0x0C,
  kMapAcrossPages = 0x0D,
  kWritePastMappedPiece = 0x0E,
  // Reported as a data overrun together with CHECK CONDITION, to show that sense is fetched
  // whatever SrbStatus comes with the check.
  kCheckConditionWithOverrun = 0x26,
};

// Declared ULONG because it travels through ScsiPortNotification's variable arguments, where
// va_arg reads a ULONG; every timer call in the fake arms 10000 us, 10 ms.
constexpr ULONG kPollUs = 10000;

// The fake's routines are plain functions that get no context of their own, so tests configure and
// inspect them through this one global.
struct Fake {
  ULONG registration_size = kHwInitializationDataSize32;
  bool register_reset = true;
  ULONG find_answer = SP_RETURN_FOUND;
  BOOLEAN initialize_answer = TRUE;
  unsigned initialize_calls = 0;
  unsigned busy_left = 0;
  unsigned timer_calls = 0;
  unsigned resets = 0;
  PORT_CONFIGURATION_INFORMATION seen_config{};
  std::string seen_settings;
  bool settings_null = false;
  SCSI_REQUEST_BLOCK* current = nullptr;
  std::vector<std::uint8_t> seen_cdb0;
  std::vector<RequestMemory::Piece> pieces;
  // The SrbStatus the fake gives the port layer's own REQUEST SENSE.
  UCHAR sense_srb_status = SRB_STATUS_SUCCESS;
};
Fake fake;

// Completes the request and then asks for the next one, the pair the verifier expects from each
// finished request; kNoNextRequest sends only the first half.
void finish(PVOID ext, PSCSI_REQUEST_BLOCK srb, UCHAR srb_status = SRB_STATUS_SUCCESS, UCHAR scsi = SCSISTAT_GOOD) {
  srb->SrbStatus = srb_status;
  srb->ScsiStatus = scsi;
  ScsiPortNotification(RequestComplete, ext, srb);
  ScsiPortNotification(NextRequest, ext);
}

// Re-arms itself until its third call, then finishes the request fake_start saved: at 10 ms per
// call, completion lands 30 ms after the start.
void third_timer(PVOID ext) {
  if (++fake.timer_calls < 3) {
    ScsiPortNotification(RequestTimerCall, ext, third_timer, kPollUs);
    return;
  }
  finish(ext, fake.current);
}

// Re-arms forever and never completes, so only a time-out and a bus reset end its request.
void poll_forever(PVOID ext) { ScsiPortNotification(RequestTimerCall, ext, poll_forever, kPollUs); }

void complete_current_again(PVOID ext) { finish(ext, fake.current); }

// Walks the data buffer piece by piece, as a timer-driven transfer does, and
// writes each byte's offset through the mapping of its piece.
void walk_pieces(PVOID ext, PSCSI_REQUEST_BLOCK srb) {
  // Each ScsiPortGetPhysicalAddress call returns the piece starting at buffer + offset and its
  // length; the pattern (offset + i) * 13 lets the test tell whether each byte reached its own
  // offset.
  auto* buffer = static_cast<std::uint8_t*>(srb->DataBuffer);
  ULONG offset = 0;
  while (offset < srb->DataTransferLength) {
    ULONG length = 0;
    const SCSI_PHYSICAL_ADDRESS physical = ScsiPortGetPhysicalAddress(ext, srb, buffer + offset, &length);
    fake.pieces.push_back({physical.LowPart, length});
    auto* linear = static_cast<std::uint8_t*>(vmm::MapPhysToLinear(physical.LowPart, length, 0));
    // A null mapping or an empty piece would leave offset unchanged and loop forever, so the walk
    // stops there.
    if (linear == nullptr || length == 0) break;
    for (ULONG i = 0; i < length; ++i) linear[i] = static_cast<std::uint8_t>((offset + i) * 13);
    offset += length;
  }
}

BOOLEAN fake_start(PVOID ext, PSCSI_REQUEST_BLOCK srb) {
  // Saved so the timer routines, which get only the extension, know which request to finish.
  fake.current = srb;
  fake.seen_cdb0.push_back(srb->Cdb[0]);
  auto* data = static_cast<std::uint8_t*>(srb->DataBuffer);
  switch (srb->Cdb[0]) {
    case kRequestSense:
      // data[2] is read back by the CHECK CONDITION tests as sense[2].
      data[0] = 0x70;
      data[2] = 0x06;
      finish(ext, srb, fake.sense_srb_status);
      break;
    case kGood:
      if (srb->DataTransferLength != 0) data[srb->DataTransferLength - 1] = 0xC3;
      finish(ext, srb);
      break;
    case kCompleteOnThirdTimer:
      ScsiPortNotification(RequestTimerCall, ext, third_timer, kPollUs);
      break;
    case kCheckCondition:
      finish(ext, srb, SRB_STATUS_ERROR, SCSISTAT_CHECK_CONDITION);
      break;
    case kCheckConditionWithOverrun:
      finish(ext, srb, SRB_STATUS_DATA_OVERRUN, SCSISTAT_CHECK_CONDITION);
      break;
    case kBusyWhileCounting:
      if (fake.busy_left > 0) {
        --fake.busy_left;
        finish(ext, srb, SRB_STATUS_BUSY, SCSISTAT_BUSY);
      } else {
        finish(ext, srb);
      }
      break;
    case kPollForever:
      ScsiPortNotification(RequestTimerCall, ext, poll_forever, kPollUs);
      break;
    case kWalkPieces:
      walk_pieces(ext, srb);
      finish(ext, srb);
      break;
    case kCompleteTwice:
      finish(ext, srb);
      finish(ext, srb);
      break;
    case kNeverComplete:
      break;
    case kNoNextRequest:
      srb->SrbStatus = SRB_STATUS_SUCCESS;
      ScsiPortNotification(RequestComplete, ext, srb);
      break;
    case kTwoTimers:
      ScsiPortNotification(RequestTimerCall, ext, poll_forever, kPollUs);
      // Arming again while the first timer is still pending trips the second-timer breach.
      ScsiPortNotification(RequestTimerCall, ext, third_timer, kPollUs);
      break;
    case kCompleteAgainFromTimer:
      finish(ext, srb);
      // The request is already complete, so when this timer fires it completes it once more from a
      // timer routine.
      ScsiPortNotification(RequestTimerCall, ext, complete_current_again, kPollUs);
      break;
    case kWritePastEnd:
      // Index DataTransferLength is one byte past the end; with a 16-byte request the write lands
      // outside DataBuffer.
      data[srb->DataTransferLength] = 0;
      finish(ext, srb);
      break;
    case kWriteBeforeStart:
      data[-1] = 0;
      finish(ext, srb);
      break;
    case kLeavePending:
      finish(ext, srb, SRB_STATUS_PENDING);
      break;
    case kLeaveInterruptsOff:
      port_io::disable_interrupts();
      finish(ext, srb);
      break;
    case kStartIoFalse:
      finish(ext, srb);
      return FALSE;
    case kPhysicalPastEnd: {
      ULONG length = 0;
      // Asks for the address one byte past the end of the data buffer.
      ScsiPortGetPhysicalAddress(ext, srb, data + srb->DataTransferLength, &length);
      finish(ext, srb);
      break;
    }
    case kCompleteForeign: {
      // A request block the port layer never handed out; the real request is then completed
      // normally so the case still ends.
      static SCSI_REQUEST_BLOCK foreign{};
      finish(ext, &foreign);
      finish(ext, srb);
      break;
    }
    case kMapAcrossPages: {
      // Pages 0 and 1 of a buffer are never physically adjacent.
      ULONG length = 0;
      // The last byte of page 0; mapping 2 bytes from there reaches into page 1, which is not
      // physically next to it.
      const SCSI_PHYSICAL_ADDRESS last = ScsiPortGetPhysicalAddress(ext, srb, data + kPageSize - 1, &length);
      vmm::MapPhysToLinear(last.LowPart, 2, 0);
      finish(ext, srb);
      break;
    }
    case kWritePastMappedPiece: {
      // The first piece ends at a page break; the byte after it is the
      // buffer's, but not reachable through this mapping.
      ULONG length = 0;
      const SCSI_PHYSICAL_ADDRESS first = ScsiPortGetPhysicalAddress(ext, srb, data, &length);
      auto* linear = static_cast<std::uint8_t*>(vmm::MapPhysToLinear(first.LowPart, length, 0));
      // Writes the first byte beyond the piece through its mapping, which reaches the guard while
      // guarded mappings are on, as they are by default.
      linear[length] = 0x99;
      finish(ext, srb);
      break;
    }
    default:
      finish(ext, srb, SRB_STATUS_INVALID_REQUEST);
      break;
  }
  // TRUE tells the port layer the request was accepted; only kStartIoFalse answers otherwise.
  return TRUE;
}

BOOLEAN fake_initialize(PVOID) {
  ++fake.initialize_calls;
  return fake.initialize_answer;
}

BOOLEAN fake_reset(PVOID ext, ULONG path) {
  ++fake.resets;
  // Ends the path's outstanding requests with BUS_RESET, passing 0xFF for target and LUN; the
  // bus-reset test expects targets 0 and 3 of path 0 both ended.
  ScsiPortCompleteRequest(ext, static_cast<UCHAR>(path), 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
  ScsiPortNotification(NextRequest, ext);
  return TRUE;
}

// Records the configuration record and settings as handed over, then writes to the settings to
// show the copy is writable; fake.find_answer decides whether HwInitialize runs.
ULONG fake_find(PVOID, PVOID, PVOID, PCHAR settings, PPORT_CONFIGURATION_INFORMATION config, BOOLEAN* again) {
  fake.seen_config = *config;
  fake.settings_null = settings == nullptr;
  if (settings != nullptr) {
    fake.seen_settings = settings;
    settings[0] = 'x';  // the text is the miniport's to change
  }
  *again = FALSE;
  return fake.find_answer;
}

// Plays DriverEntry: registration_size lets a test offer a wrong size, and register_reset off
// leaves HwResetBus out.
ULONG fake_entry(PVOID argument1, PVOID argument2) {
  HW_INITIALIZATION_DATA data{};
  data.HwInitializationDataSize = fake.registration_size;
  data.AdapterInterfaceType = Isa;
  data.HwInitialize = fake_initialize;
  data.HwStartIo = fake_start;
  data.HwFindAdapter = fake_find;
  data.HwResetBus = fake.register_reset ? fake_reset : nullptr;
  data.MapBuffers = TRUE;
  data.NeedPhysicalAddresses = TRUE;
  // static so the context pointer stays valid after DriverEntry returns; the port layer reports it
  // as registration_context().
  static std::uint32_t context = 0;
  return ScsiPortInitialize(argument1, argument2, &data, &context);
}

class PortLayerFixture : public ::testing::Test {
 protected:
  PortLayerFixture() {
    // fake is global, so each test starts from a fresh copy.
    fake = Fake{};
    attach_driver_bus(&bus);
  }
  ~PortLayerFixture() override { attach_driver_bus(nullptr); }

  // Passes settings so HwFindAdapter gets a copy; tests that need null settings call port.load
  // directly.
  void load() { ASSERT_EQ(port.load(&fake_entry, "p:3bc sw"), STATUS_SUCCESS); }

  // Members are built in declaration order: the clock first, since bus and port layer keep a
  // reference to it, and the port layer last, making it the current instance the extern "C" calls
  // reach.
  Clock clock;
  IoBus bus{clock};
  PortLayer port{clock};
};

TEST_F(PortLayerFixture, LoadPassesAFilledConfigurationAndAWritableSettingsCopy) {
  load();
  EXPECT_EQ(fake.seen_config.Length, sizeof(PORT_CONFIGURATION_INFORMATION));
  EXPECT_EQ(fake.seen_config.AdapterInterfaceType, Isa);
  EXPECT_EQ(fake.seen_config.InitiatorBusId[0], kInitiatorId);
  EXPECT_EQ(fake.seen_config.MaximumTransferLength, kUninitialized);
  EXPECT_TRUE(fake.seen_config.MapBuffers);
  EXPECT_EQ(fake.seen_settings, "p:3bc sw");
  // The fake changed the first character, and the port layer's copy keeps the change.
  EXPECT_EQ(port.settings_after_find(), "x:3bc sw");
  EXPECT_EQ(fake.initialize_calls, 1u);
  EXPECT_EQ(port.find_adapter_answer(), SP_RETURN_FOUND);
  EXPECT_THAT(port.breaches(), IsEmpty());
}

TEST_F(PortLayerFixture, AdapterNotFoundSkipsInitializeAndRequestsFindNoDevice) {
  fake.find_answer = SP_RETURN_NOT_FOUND;
  EXPECT_EQ(port.load(&fake_entry), STATUS_NO_SUCH_DEVICE);
  EXPECT_TRUE(fake.settings_null);
  EXPECT_EQ(fake.initialize_calls, 0u);
  // With no adapter found, the request ends as NO_DEVICE and HwStartIo is never called.
  EXPECT_EQ(port.execute(Request::scsi({kGood})).srb_status, SRB_STATUS_NO_DEVICE);
  EXPECT_THAT(fake.seen_cdb0, IsEmpty());
}

TEST_F(PortLayerFixture, TimerDrivenRequestCompletesInVirtualTime) {
  load();
  const Result result = port.execute(Request::scsi({kCompleteOnThirdTimer}, 4));
  EXPECT_EQ(result.srb_status, SRB_STATUS_SUCCESS);
  // Three timer calls of 10 ms each: 30 ms of virtual time, with no timer left armed.
  EXPECT_EQ(result.elapsed, 3 * kPollUs * kMicrosecond);
  EXPECT_FALSE(port.timer_armed());
  EXPECT_THAT(port.breaches(), IsEmpty());
}

TEST_F(PortLayerFixture, CheckConditionFetchesSenseUnlessRaw) {
  load();
  const Result result = port.execute(Request::scsi({kCheckCondition}));
  EXPECT_EQ(result.srb_status, SRB_STATUS_ERROR);
  // 18 bytes of sense data, whose byte 2 the fake wrote.
  ASSERT_EQ(result.sense.size(), 18u);
  EXPECT_EQ(result.sense[2], 0x06);
  EXPECT_THAT(fake.seen_cdb0, ElementsAre(kCheckCondition, kRequestSense));

  port.options().request_sense_after_check = false;
  EXPECT_THAT(port.execute(Request::scsi({kCheckCondition})).sense, IsEmpty());
  EXPECT_THAT(port.breaches(), IsEmpty());
}

// CHECK CONDITION asks for sense whatever SrbStatus came with it, and a
// REQUEST SENSE that ends short still brings its data.
TEST_F(PortLayerFixture, CheckConditionFetchesSenseWhateverTheSrbStatus) {
  load();
  fake.sense_srb_status = SRB_STATUS_DATA_OVERRUN;
  const Result result = port.execute(Request::scsi({kCheckConditionWithOverrun}));
  EXPECT_THAT(fake.seen_cdb0, ElementsAre(kCheckConditionWithOverrun, kRequestSense));
  EXPECT_EQ(result.sense_srb_status, SRB_STATUS_DATA_OVERRUN);
  ASSERT_EQ(result.sense.size(), 18u);
  EXPECT_EQ(result.sense[2], 0x06);
  EXPECT_THAT(port.breaches(), IsEmpty());
}

// A second load of the driver (its HwFindAdapter declines) leaves the first
// instance serving requests.
TEST_F(PortLayerFixture, SecondLoadLeavesTheFirstInstanceServing) {
  load();
  fake.find_answer = SP_RETURN_NOT_FOUND;
  EXPECT_EQ(port.load(&fake_entry), STATUS_NO_SUCH_DEVICE);
  // find_adapter_answer reports the latest load, while serving() stays with the first.
  EXPECT_EQ(port.find_adapter_answer(), SP_RETURN_NOT_FOUND);
  EXPECT_TRUE(port.serving());
  EXPECT_EQ(port.execute(Request::scsi({kGood}, 4)).srb_status, SRB_STATUS_SUCCESS);
  EXPECT_EQ(port.execute(Request::scsi({kCompleteOnThirdTimer}, 4)).srb_status, SRB_STATUS_SUCCESS);
  EXPECT_THAT(port.breaches(), IsEmpty());
}

TEST_F(PortLayerFixture, BusyIsRetriedAfterAPauseABoundedNumberOfTimes) {
  load();
  struct Case {
    unsigned busy;
    bool retry;
    UCHAR status;
    unsigned retries;
  };
  const unsigned limit = port.options().busy_retry_limit;
  for (const Case& c : {Case{2, true, SRB_STATUS_SUCCESS, 2}, Case{2, false, SRB_STATUS_BUSY, 0},
                        Case{limit + 1, true, SRB_STATUS_BUSY, limit}}) {
    fake.busy_left = c.busy;
    port.options().retry_busy = c.retry;
    const Result result = port.execute(Request::scsi({kBusyWhileCounting}));
    EXPECT_EQ(result.srb_status, c.status) << c.busy << " busy, retry " << c.retry;
    EXPECT_EQ(result.retries, c.retries);
    // Virtual time passes only in the pauses, since the fake answers at once.
    EXPECT_EQ(result.elapsed, c.retries * port.options().busy_retry_pause);
  }
  EXPECT_THAT(port.breaches(), IsEmpty());
}

TEST_F(PortLayerFixture, RequestRunningPastItsTimeOutIsEndedByABusReset) {
  load();
  Request request = Request::scsi({kPollForever});
  // The request polls every 10 ms forever; at 3 s the bus is reset, the fake's HwResetBus ends it
  // with BUS_RESET, and exactly 3 s have elapsed.
  request.timeout_seconds = 3;
  const Result result = port.execute(request);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(fake.resets, 1u);
  EXPECT_EQ(result.srb_status, SRB_STATUS_BUS_RESET);
  EXPECT_EQ(result.elapsed, 3 * kSecond);
  EXPECT_THAT(port.breaches(), IsEmpty());
}

TEST_F(PortLayerFixture, CompleteRequestEndsEveryOutstandingRequestOfThePathOnly) {
  load();
  Request on_path_1 = Request::scsi({kPollForever});
  on_path_1.path_id = 1;
  Request other_target = Request::scsi({kNeverComplete});
  other_target.target_id = 3;
  // start() does not wait, leaving three requests outstanding: two on path 0 (targets 0 and 3) and
  // one on path 1.
  SCSI_REQUEST_BLOCK* first = port.start(Request::scsi({kNeverComplete}));
  SCSI_REQUEST_BLOCK* second = port.start(other_target);
  SCSI_REQUEST_BLOCK* elsewhere = port.start(on_path_1);
  port.reset_bus(0);
  EXPECT_TRUE(port.completed(first));
  EXPECT_TRUE(port.completed(second));
  EXPECT_EQ(port.result_of(second).srb_status, SRB_STATUS_BUS_RESET);
  EXPECT_FALSE(port.completed(elsewhere));
  // Only the path 1 request remains, and the fake's NextRequest after the reset leaves the port
  // layer wanting another.
  EXPECT_EQ(port.outstanding(), 1u);
  EXPECT_TRUE(port.next_request_wanted());
  EXPECT_THAT(port.breaches(), IsEmpty());
}

TEST_F(PortLayerFixture, PhysicalPiecesAreScatteredAndMapBackOntoTheBuffer) {
  struct Case {
    std::uint32_t page_offset;
    std::uint32_t length;
  };
  load();
  // Whole pages from offset 0; a buffer starting at 0xF00 in its page, so its first piece is 256
  // bytes of a 4 KiB page; and 2048 bytes from 0x7FC, which fit in the first page as one piece.
  for (const Case& c : {Case{0, 6 * kPageSize}, Case{0xF00, 3 * kPageSize + 12}, Case{0x7FC, 2048}}) {
    fake.pieces.clear();
    port.options().buffer_page_offset = c.page_offset;
    const Result result = port.execute(Request::scsi({kWalkPieces}, c.length));
    std::uint32_t covered = 0;
    bool longer_than_a_page = false;
    for (std::size_t i = 0; i < fake.pieces.size(); ++i) {
      const RequestMemory::Piece& piece = fake.pieces[i];
      covered += piece.length;
      longer_than_a_page |= piece.length > kPageSize;
      if (i > 0) {
        const RequestMemory::Piece& before = fake.pieces[i - 1];
        // A piece starting right where the previous one ended would have been part of it; after
        // the first, each piece begins on a page boundary.
        EXPECT_NE(before.physical + before.length, piece.physical) << "neighbouring pieces would be one";
        EXPECT_EQ(piece.physical % kPageSize, 0u);
      }
    }
    EXPECT_EQ(fake.pieces.front().physical % kPageSize, c.page_offset);
    EXPECT_EQ(covered, c.length) << "pieces stop at the end of the buffer";
    // Buffers of three pages or more must also show some adjacent pages merged into a piece longer
    // than a page.
    if (c.length >= 3 * kPageSize) {
      EXPECT_TRUE(longer_than_a_page) << "some neighbouring pages are contiguous";
    }
    for (std::uint32_t i = 0; i < c.length; ++i) {
      // Each byte must hold i * 13 truncated to 8 bits, the value walk_pieces wrote through the
      // mapping.
      if (result.data[i] != static_cast<std::uint8_t>(i * 13)) {
        ADD_FAILURE() << "byte " << i << " not reached through its mapping";
        break;
      }
    }
  }
  EXPECT_THAT(port.breaches(), IsEmpty());
}

TEST_F(PortLayerFixture, StallAdvancesTheClock) {
  load();
  const Nanoseconds before = clock.now();
  // 187500 us of stall move the virtual clock by exactly 187.5 ms.
  ScsiPortStallExecution(187500);
  EXPECT_EQ(clock.now() - before, 187500 * kMicrosecond);
}

// Each deliberate fault of the fake miniport trips the breach it stands for.
TEST_F(PortLayerFixture, VerifierCatchesEachContractBreach) {
  struct Case {
    UCHAR act;
    std::uint32_t length;
    const char* breach;
  };
  const Case cases[] = {
      {kCompleteTwice, 0, "completed twice"},
      {kNeverComplete, 0, "no timer call armed"},
      {kNoNextRequest, 0, "without asking for the next one"},
      {kTwoTimers, 0, "second timer call"},
      {kCompleteAgainFromTimer, 0, "timer routine completed"},
      {kWritePastEnd, 16, "outside DataBuffer"},
      {kWriteBeforeStart, 16, "outside DataBuffer"},
      {kLeavePending, 0, "SRB_STATUS_PENDING"},
      {kLeaveInterruptsOff, 0, "interrupts disabled"},
      {kStartIoFalse, 0, "HwStartIo returned FALSE"},
      {kPhysicalPastEnd, 16, "outside the data buffer"},
      {kCompleteForeign, 0, "not outstanding"},
      {kMapAcrossPages, 2 * kPageSize, "_MapPhysToLinear"},
      {kWritePastMappedPiece, 2 * kPageSize, "past a mapped piece"},
  };
  load();
  std::vector<std::string> reported;
  port.set_breach_hook([&](const std::string& text) { reported.push_back(text); });
  for (const Case& c : cases) {
    port.clear_breaches();
    reported.clear();
    port.execute(Request::scsi({c.act}, c.length));
    // Fires timers a fault left armed, so breaches from later timer calls are recorded in this
    // case and not the next.
    port.run_timers(100);
    EXPECT_THAT(port.breaches(), Contains(HasSubstr(c.breach))) << "fault " << std::hex << int{c.act};
    // The hook must have seen exactly the recorded breaches, in the same order.
    EXPECT_EQ(reported, port.breaches()) << "every breach reaches the hook";
  }
  port.clear_breaches();
  // After all the faults, a good and a timer-driven request must trip nothing.
  port.execute(Request::scsi({kGood}, 16));
  port.execute(Request::scsi({kCompleteOnThirdTimer}, 16));
  EXPECT_THAT(port.breaches(), IsEmpty()) << "a well-behaved miniport trips nothing";
}

TEST_F(PortLayerFixture, VerifierCatchesBadRegistrationAndInitialization) {
  struct Case {
    ULONG size;
    bool reset;
    BOOLEAN initialize;
    ULONG status;
    const char* breach;
  };
  // A registration 4 bytes larger than the structure, or one without HwResetBus, is refused with
  // STATUS_REVISION_MISMATCH; an HwInitialize answering FALSE lets the load succeed but is still
  // recorded.
  const Case cases[] = {
      {sizeof(HW_INITIALIZATION_DATA) + 4, true, TRUE, STATUS_REVISION_MISMATCH, "size"},
      {kHwInitializationDataSize32, false, TRUE, STATUS_REVISION_MISMATCH, "lacks"},
      {kHwInitializationDataSize32, true, FALSE, STATUS_SUCCESS, "HwInitialize returned FALSE"},
  };
  // With no hook, breaches are only recorded.
  port.set_breach_hook(nullptr);
  for (const Case& c : cases) {
    // Each case rebuilds the fake, since the previous load left its counters and answers.
    fake = Fake{};
    fake.registration_size = c.size;
    fake.register_reset = c.reset;
    fake.initialize_answer = c.initialize;
    port.clear_breaches();
    EXPECT_EQ(port.load(&fake_entry), c.status);
    EXPECT_THAT(port.breaches(), Contains(HasSubstr(c.breach)));
  }
}

}  // namespace
}  // namespace sim
