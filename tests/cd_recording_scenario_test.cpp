// The CD handler's recording commands against the recorder model: the disc
// information reshaped, track information cut to what the drive gives, the
// parameter lists of FORMAT UNIT and SEND OPC INFORMATION, the information
// commands asked again while the drive is busy, and the long commands
// watched from timer calls until the drive is idle, a bus reset included.
#include "driver/cd/cd_commands.h"
#include "tests/cd_dispatch_fixture.h"

namespace ksparide::cd_test {
namespace {

constexpr std::uint32_t kDiscCapacity = 2000;

// Disc information with distinct bytes after the first 24, FORMAT UNIT
// that takes its 16-byte list, and the lists it was sent.
class PatternedRecorder : public sim::CdRecorder {
 public:
  PatternedRecorder(sim::Clock& clock, sim::CdRecorderOptions options) : CdRecorder(clock, std::move(options)) {}

  Bytes last_parameter_list;
  bool patterned_disc_information = false;

 protected:
  void execute(const sim::Cdb& cdb) override {
    if (cdb[0] == sim::scsi_op::format_unit) {
      collect_out(16);
      return;
    }
    if (cdb[0] == sim::scsi_op::read_disc_information && patterned_disc_information) {
      Bytes info(32);
      info[1] = 30;  // 32 bytes in all
      for (std::size_t i = 2; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(0x40 + i);
      reply(info, sim::be16(cdb, 7));
      return;
    }
    CdRecorder::execute(cdb);
  }
  void accept_parameter_list(const sim::Cdb& cdb, std::span<const std::uint8_t> list) override {
    last_parameter_list.assign(list.begin(), list.end());
    CdRecorder::accept_parameter_list(cdb, list);
  }
};

class CdRecordingScenario : public CdDispatchScenario {
 protected:
  PatternedRecorder& boot_recorder() {
    blank_ = iso_path().parent_path() / (iso_path().stem().string() + "-blank.img");
    sim::CdRecorderOptions options;
    options.medium = {sim::CdMediumConfig::Kind::blank, blank_, kDiscCapacity};
    return boot_with(std::make_unique<PatternedRecorder>(clock, options));
  }
  ~CdRecordingScenario() override {
    std::error_code ignored;
    fs::remove(blank_, ignored);
    fs::remove(sim::BlankDiscImage::state_file_for(blank_), ignored);
  }

  sim::Result write_blocks(std::uint32_t lba, std::uint16_t blocks) {
    sim::Request request = sim::Request::scsi({0x2A, 0, 0, 0, static_cast<std::uint8_t>(lba >> 8),
                                               static_cast<std::uint8_t>(lba), 0, static_cast<std::uint8_t>(blocks >> 8),
                                               static_cast<std::uint8_t>(blocks), 0});
    request.data.assign(std::size_t{blocks} * kSectorBytes, 0x5A);
    request.flags = SRB_FLAGS_DATA_OUT;
    request.timeout_seconds = 30;
    return run(request);
  }

  static sim::Request long_request(std::initializer_list<std::uint8_t> cdb) {
    sim::Request request = sim::Request::scsi(cdb);
    request.timeout_seconds = 60;
    return request;
  }

  fs::path blank_;
};

// --- READ DISC INFORMATION and READ TRACK INFORMATION ---------------------------

TEST_F(CdRecordingScenario, DiscInformationGetsTwoZeroBytesAfterTheFirst24) {
  // PatternedRecorder's 32-byte reply is used, so any byte the handler adds or moves shows in the
  // comparison below.
  PatternedRecorder& drive = boot_recorder();
  drive.patterned_disc_information = true;
  // The caller asks for 34 bytes but the drive is sent an allocation length of 32. The handler
  // then grows the length field from 30 to 32 and puts two zero bytes at offsets 24 and 25. The
  // drive's bytes 24 to 31 move to offsets 26 to 33, which fills 34 bytes.
  const sim::Result r = run({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x51, 0, 0, 0, 0, 0, 0, 0, 32}));
  EXPECT_EQ(adapter.packet_byte_count, 32);
  Bytes expected = {0, 32};
  for (std::size_t i = 2; i < 24; ++i) expected.push_back(static_cast<std::uint8_t>(0x40 + i));
  expected.insert(expected.end(), {0, 0});
  for (std::size_t i = 24; i < 32; ++i) expected.push_back(static_cast<std::uint8_t>(0x40 + i));
  EXPECT_EQ(r.data, expected);
}

// With an allocation length of 24 there is no room past byte 23, so the drive's own length field
// of 30 and its own bytes reach the caller unchanged.
TEST_F(CdRecordingScenario, DiscInformationOf24BytesIsTheDrivesOwn) {
  PatternedRecorder& drive = boot_recorder();
  drive.patterned_disc_information = true;
  const sim::Result r = run({0x51, 0, 0, 0, 0, 0, 0, 0, 24, 0}, 24);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet()[8], 24);
  EXPECT_EQ(r.data[1], 30) << "the drive's length field";
  EXPECT_EQ(r.data[23], 0x40 + 23);
}

// Byte 2 of the model's disc information moves from 0x00 to 0x05 after a write, and to 0x0E after
// the session is closed.
TEST_F(CdRecordingScenario, DiscInformationOfTheModelShowsABlankThenAClosedDisc) {
  boot_recorder();
  EXPECT_EQ(run({0x51, 0, 0, 0, 0, 0, 0, 0, 36, 0}, 36).data[2], 0x00) << "empty";
  expect_status(write_blocks(0, 16), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(run({0x51, 0, 0, 0, 0, 0, 0, 0, 36, 0}, 36).data[2], 0x05) << "incomplete";
  // Closing the session takes longer than the watch: a recording program
  // asks for it with Immed and waits for the drive to be ready again.
  expect_status(run(long_request({0x5B, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0})), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The drive is still closing, so TEST UNIT READY right after the immediate close ends CHECK
  // CONDITION, not GOOD.
  expect_status(run({0x00, 0, 0, 0, 0, 0}), SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  // Thirty simulated seconds is long enough for the close to finish before the disc information is
  // read again.
  clock.advance(30 * sim::kSecond);
  EXPECT_EQ(run({0x51, 0, 0, 0, 0, 0, 0, 0, 36, 0}, 36).data[2], 0x0E) << "complete";
}

TEST_F(CdRecordingScenario, TrackInformationIsCutToWhatTheDriveReports) {
  PatternedRecorder& drive = boot_recorder();
  expect_status(write_blocks(0, 16), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The buffer is pre-filled with 0xEE, so any byte the handler does not copy from the drive's
  // reply keeps that value.
  sim::Request request = sim::Request::scsi({0x52, 0x01, 0, 0, 0, 1, 0, 0, 36, 0}, 36);
  request.data.assign(36, 0xEE);
  const sim::Result r = run(request);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // The allocation length of 36 is forwarded as the caller gave it, even though the drive answers
  // with less.
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x52, 0x01, 0, 0, 0, 1, 0, 0, 36}));
  // The length field of 26 means the drive sent 28 bytes. Offsets 28 to 35 must still hold the
  // 0xEE fill afterwards.
  EXPECT_EQ(r.data[1], 26) << "28 bytes of track information";
  EXPECT_EQ(sim::be32(r.data, 12), 16u) << "next writable address";
  // After 16 blocks have been written to a 2000-block blank, 1984 blocks remain free.
  EXPECT_EQ(sim::be32(r.data, 16), kDiscCapacity - 16) << "free blocks";
  EXPECT_EQ(Bytes(r.data.begin() + 28, r.data.end()), Bytes(8, 0xEE));
}

TEST_F(CdRecordingScenario, InformationCommandsAreAskedAgainWhileTheDriveIsBusy) {
  PatternedRecorder& drive = boot_recorder();
  // A command before it keeps the drive busy for a second and a half.
  drive.faults().busy_after_packet = 1500 * sim::kMillisecond;
  drive.faults().busy_packets = 1;
  // With the probe count disarmed, the busy spell cannot be ended by an adapter reset. The handler
  // therefore has to wait it out.
  adapter.cd_probe_count = probe_count::disarmed;  // no adapter reset ends the busy spell
  // The 1.5 s busy spell starts after this first packet, which itself ends BUSY.
  expect_status(run({0x00, 0, 0, 0, 0, 0}), SCSISTAT_BUSY, SRB_STATUS_BUSY);
  const unsigned before = packets();
  const sim::Nanoseconds start = clock.now();
  const sim::Result r = run({0x52, 0x01, 0, 0, 0, 1, 0, 0, 28, 0}, 28);
  expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // Exactly one new packet shows the handler waited for the drive to be free before sending,
  // rather than sending and retrying the packet. Waiting at least 1.4 s confirms this.
  EXPECT_EQ(packets() - before, 1u) << "sent once the drive was free";
  EXPECT_GE(clock.now() - start, 1400 * sim::kMillisecond);
  EXPECT_EQ(r.data[7], 0x01);
}

TEST_F(CdRecordingScenario, AnInformationCommandTheDriveKeepsRefusingEndsAfterTwentyAttempts) {
  PatternedRecorder& drive = boot_recorder();
  // Every READ DISC INFORMATION packet is refused with the long-write-in-progress sense. The
  // handler resends it 20 times in all and then reports CHECK CONDITION.
  drive.faults().error = sim::sense::long_write_in_progress;
  drive.faults().error_opcode = 0x51;
  const unsigned before = packets();
  expect_status(run({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34), SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  EXPECT_EQ(packets() - before, 20u);
}

// --- Parameter lists --------------------------------------------------------------

TEST_F(CdRecordingScenario, SendOpcInformationSendsItsList) {
  PatternedRecorder& drive = boot_recorder();
  sim::Request request = sim::Request::scsi({0x54, 0x00, 0, 0, 0, 0, 0, 0, 8, 0});
  request.data = {1, 2, 3, 4, 5, 6, 7, 8};
  request.flags = SRB_FLAGS_DATA_OUT;
  expect_status(run(request), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x54, 0x00, 0, 0, 0, 0, 0, 0, 8}));
  // The 8-byte list reaches the drive byte for byte.
  EXPECT_EQ(drive.last_parameter_list, request.data);
}

TEST_F(CdRecordingScenario, SendOpcInformationWithoutAListIsDoneWhenTheDriveTookIt) {
  PatternedRecorder& drive = boot_recorder();
  // DoOpc is set and the list length is zero, so there is no data phase. The command ends GOOD and
  // last_parameter_list stays empty.
  expect_status(run({0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x54, 0x01}));
  EXPECT_TRUE(drive.last_parameter_list.empty());
}

// The CDB carries 0x11 to 0x55. The drive's packet stops at 0x44, so the sixth CDB byte is not
// forwarded.
TEST_F(CdRecordingScenario, FormatUnitSendsSixteenBytesEvenFromAShorterBuffer) {
  PatternedRecorder& drive = boot_recorder();
  sim::Request request = sim::Request::scsi({0x04, 0x11, 0x22, 0x33, 0x44, 0x55});
  // The caller's buffer holds 12 bytes and the model takes 16. The handler pads with 4 zero bytes
  // rather than reading past the caller's data.
  request.data = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};
  request.flags = SRB_FLAGS_DATA_OUT;
  expect_status(run(request), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0x04, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(drive.last_parameter_list, concat({request.data, zeros(4)})) << "nothing read past the caller's buffer";
}

TEST_F(CdRecordingScenario, AListLongerThanTheTransferBufferIsNotSent) {
  boot_recorder();
  const unsigned before = packets();
  // Bytes 7 and 8 give a list length of 0x1002, which is 4098 bytes. The request is refused with
  // INVALID_REQUEST, its SCSI status stays GOOD, and no packet is counted.
  sim::Request request = sim::Request::scsi({0x54, 0, 0, 0, 0, 0, 0, 0x10, 0x02, 0});
  request.data.assign(0x1002, 0);
  request.flags = SRB_FLAGS_DATA_OUT;
  expect_status(run(request), SCSISTAT_GOOD, SRB_STATUS_INVALID_REQUEST);
  EXPECT_EQ(packets(), before);
}

// --- Commands watched to completion -----------------------------------------------

TEST_F(CdRecordingScenario, SynchronizeCacheIsWatchedUntilTheDriveHasFlushed) {
  PatternedRecorder& drive = boot_recorder();
  // A megabyte waits in the buffer (it is not full, so the laser has not started).
  for (std::uint32_t lba = 0; lba < 512; lba += 32) expect_status(write_blocks(lba, 32), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // This is the time the model needs to burn 512 sectors at its configured write rate. The watched
  // command cannot end sooner.
  const sim::Nanoseconds flush = 512 * kSectorBytes * sim::kSecond / drive.options().timing.write_bytes_per_second;
  const sim::Nanoseconds start = clock.now();
  // SYNCHRONIZE CACHE with RelAdr set (byte 1 = 0x01) and Immed clear.
  expect_status(run(long_request({0x35, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(drive.last_packet()[1], 0x00) << "RelAdr is dropped";
  EXPECT_GE(clock.now() - start, flush);
  EXPECT_LT(clock.now() - start, flush + 60 * sim::kMillisecond) << "checks 50 ms apart";
  EXPECT_EQ(drive.buffer_level(), 0u);
}

TEST_F(CdRecordingScenario, ImmediateSynchronizeCacheWhosePacketTimesOutCompletesAtOnce) {
  PatternedRecorder& drive = boot_recorder();
  drive.faults().busy_after_packet = 5 * sim::kSecond;
  drive.faults().busy_packets = 1;
  const sim::Nanoseconds start = clock.now();
  // Immed is set (byte 1 = 0x02). The packet stays busy for 5 s, but the command ends within a
  // second and leaves no timer armed.
  expect_status(run(long_request({0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0})), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_LT(clock.now() - start, sim::kSecond);
  EXPECT_FALSE(port.timer_armed());
}

TEST_F(CdRecordingScenario, CloseThatNeverFinishesEndsBusyAfterAbout10Seconds) {
  PatternedRecorder& drive = boot_recorder();
  expect_status(write_blocks(0, 16), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // Each packet from now on keeps the drive busy for 120 s, which is far past the watch.
  drive.faults().busy_after_packet = 120 * sim::kSecond;
  const sim::Nanoseconds start = clock.now();
  expect_status(run(long_request({0x5B, 0, 0x01, 0, 0, 0, 0, 0, 0, 0})), SCSISTAT_BUSY, SRB_STATUS_BUSY);
  // The watch ends BUSY only after 200 checks 50 ms apart. That puts the end between 9.95 s and 11
  // s.
  EXPECT_GE(clock.now() - start, 199 * 50 * sim::kMillisecond);
  EXPECT_LT(clock.now() - start, 11 * sim::kSecond);
}

TEST_F(CdRecordingScenario, AWatchedCommandTheDriveRefusedEndsCheckConditionWhenTheCountdownEnds) {
  boot_recorder();
  expect_status(write_blocks(0, 16), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  // RESERVE TRACK on a disc already written: the drive says no at once,
  // keeps ERR, and the watch waits out its 300 checks.
  const sim::Nanoseconds start = clock.now();
  expect_status(run(long_request({0x53, 0, 0, 0, 0, 0, 0, 0, 100, 0})), SCSISTAT_CHECK_CONDITION, SRB_STATUS_ERROR);
  // 300 checks 50 ms apart means the CHECK CONDITION arrives no sooner than 14.95 s.
  EXPECT_GE(clock.now() - start, 299 * 50 * sim::kMillisecond);
}

TEST_F(CdRecordingScenario, BusResetDuringTheWatchLeavesTheLateTimerCallHarmless) {
  PatternedRecorder& drive = boot_recorder();
  drive.faults().busy_after_packet = 30 * sim::kSecond;
  // port.start only starts the request. The test then drives the watch itself through fire_timer.
  SCSI_REQUEST_BLOCK* srb = port.start(long_request({0x53, 0, 0, 0, 0, 0, 0, 0, 100, 0}));
  // The drive stays busy for 30 s, so one timer call leaves the watch running with its next call
  // armed.
  ASSERT_TRUE(port.fire_timer());
  ASSERT_TRUE(port.timer_armed());
  // The reset completes the request with BUS_RESET while that timer call is still out.
  port.reset_bus();
  ASSERT_TRUE(port.completed(srb));
  EXPECT_EQ(port.result_of(srb).srb_status, SRB_STATUS_BUS_RESET);
  // Bus accesses and the countdown are taken after the reset. The late timer call must change
  // neither of them, and must not re-arm itself.
  const std::uint64_t accesses = bus.access_count();
  const std::uint16_t countdown = adapter.timer_countdown;
  ASSERT_TRUE(port.fire_timer());
  EXPECT_EQ(bus.access_count(), accesses) << "the late call touches no hardware";
  EXPECT_EQ(adapter.timer_countdown, countdown);
  EXPECT_FALSE(port.timer_armed());
}

// A watch outlasts the port layer's 10 s time-out (the refused RESERVE TRACK
// waits out 300 checks): the bus reset ends it, but its timer call is still
// out. The next request that needs the timer must neither arm a second call
// nor let the stale one act on it.
TEST_F(CdRecordingScenario, ATimerCallLeftOutByATimedOutWatchServesTheNextTimerDrivenRequest) {
  struct Case {
    const char* name;
    sim::Request request;
    Bytes data;
  };
  // LBA 3 with 2 blocks lies inside the 16 blocks that write_blocks(0, 16) filled with 0x5A. That
  // fill is the expected data for the READ case.
  sim::Request read = sim::Request::scsi({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0}, 2 * kSectorBytes);
  const Case cases[] = {
      {"a watched SYNCHRONIZE CACHE", long_request({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {}},
      {"a READ(10) the drive is slow to answer", read, Bytes(2 * kSectorBytes, 0x5A)},
  };
  PatternedRecorder& drive = boot_recorder();
  expect_status(write_blocks(0, 16), SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  unsigned busy_packets = 0;  // the drive counts them over its whole life
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Request refused = sim::Request::scsi({0x53, 0, 0, 0, 0, 0, 0, 0, 100, 0});
    // A 10 s time-out is shorter than the refused RESERVE TRACK's 15 s watch. The port layer
    // therefore ends it with a bus reset.
    refused.timeout_seconds = 10;
    const sim::Result reset = run(refused);
    ASSERT_TRUE(reset.timed_out);
    EXPECT_EQ(reset.srb_status, SRB_STATUS_BUS_RESET);
    ASSERT_TRUE(port.timer_armed()) << "the watch's last call is still out";
    clock.advance(10 * sim::kMillisecond);  // the drive's own reset

    drive.faults().busy_after_packet = 300 * sim::kMillisecond;
    // The count must go up with each case because the model counts busy packets over its whole
    // life. The next packet is then the one that stays busy for 300 ms.
    drive.faults().busy_packets = ++busy_packets;
    const sim::Nanoseconds start = clock.now();
    const sim::Result r = run(c.request);
    expect_status(r, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
    EXPECT_GE(clock.now() - start, 300 * sim::kMillisecond) << "nothing ends before the drive is done";
    if (!c.data.empty()) {
      EXPECT_EQ(r.data, c.data);
    }
    // Clearing the faults lets the next case start from a drive with no fault set.
    drive.faults() = {};
  }
}

TEST_F(CdRecordingScenario, SetCdSpeedReachesTheDriveAndShowsInTheCapabilitiesPage) {
  PatternedRecorder& drive = boot_recorder();
  // SET CD SPEED with a read speed of 0xFFFF and a write speed of 0x02C1, which is 705.
  expect_status(run({0xBB, 0xFF, 0xFF, 0xFF, 0x02, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), SCSISTAT_GOOD,
                SRB_STATUS_SUCCESS);
  // The packet sent to the drive is 11 bytes: the twelfth CDB byte is not forwarded.
  EXPECT_EQ(drive.last_packet(), (sim::Cdb{0xBB, 0xFF, 0xFF, 0xFF, 0x02, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // MODE SENSE(10) of page 0x2A. The page starts after the 8-byte header, so its byte 20 is at
  // offset 28 of the reply.
  const sim::Result page = run({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 30, 0}, 30);
  expect_status(page, SCSISTAT_GOOD, SRB_STATUS_SUCCESS);
  EXPECT_EQ(page.data[8], 0x2A);
  EXPECT_EQ(page.data[9], 0x14);
  EXPECT_EQ(sim::be16(page.data, 8 + 20), 705) << "4x";
}

}  // namespace
}  // namespace ksparide::cd_test
