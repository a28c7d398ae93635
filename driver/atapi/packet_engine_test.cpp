/*
 * Tests the ATAPI packet engine against three kinds of simulated drive: a task-file stub that
 * counts every alternate-status read, a scripted drive in its data-in phase, and a CD-ROM drive
 * model on a simulated cable. The stub tests pin the phase-status fold, the poll counts and stall
 * time of each wait mode, and the outcomes of issue_packet for fixed drive states and probe
 * states. The data-phase tests check what read_packet_data stores, where it stops and which code
 * and stage it leaves. The drive-model tests run a whole INQUIRY and show how command class
 * stretches the wait for a drive that stays busy after the packet.
 */
#include "driver/atapi/packet_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/kit/engine_rig.h"
#include "sim/drives/cd_drive.h"
#include "sim/drives/ide_cable.h"
#include "sim/drives/task_file_stub.h"

namespace ksparide::atapi_test {
namespace {

using Block = sim::TaskFileStub::Block;
constexpr std::uint8_t kAltStatus = sim::kAltStatusDeviceControl;
// Offset 7 of the command block: read as status, written with the command byte, so issue_packet's
// PACKET opcode lands here too.
constexpr std::uint8_t kStatus = 7;
// Offset 2 of the command block is read as the interrupt reason; offsets 4 and 5 carry the byte
// count, low then high.
constexpr std::uint8_t kReason = 2;

// Raw ATA status values.
constexpr std::uint8_t kReady = 0x50;       // DRDY DSC
constexpr std::uint8_t kReadyError = 0x51;  // DRDY DSC ERR
constexpr std::uint8_t kDataReady = 0x58;   // DRDY DSC DRQ
constexpr std::uint8_t kBusy = 0x80;
// Interrupt reasons.
constexpr std::uint8_t kPacketRequest = 0x01;  // CoD
constexpr std::uint8_t kDataIn = 0x02;         // IO
constexpr std::uint8_t kStatusPhase = 0x03;    // IO CoD

// The task-file stub, counting the alternate-status reads every poll makes.
class CountingStub : public sim::TaskFileStub {
 public:
  // Every poll of wait_status reads the alternate status exactly once, so alt_reads counts polls,
  // while acknowledging reads through reg_status go to the command block and are not counted.
  std::uint8_t read_control_block(std::uint8_t offset) override {
    if (offset == kAltStatus) ++alt_reads;
    return TaskFileStub::read_control_block(offset);
  }
  // Alternate status and status get the same value so waits and acknowledging reads agree unless a
  // test sets the status register apart afterwards.
  void show(std::uint8_t status, std::uint8_t reason) {
    set_register(Block::control, kAltStatus, status);
    set_register(Block::command, kStatus, status);
    set_register(Block::command, kReason, reason);
  }
  unsigned alt_reads = 0;
};

class StubEngineTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    connect(stub);
  }
  CountingStub stub;
};

// ---------------------------------------------------------------------------
// Phase status
// ---------------------------------------------------------------------------

struct FoldCase {
  std::uint8_t raw;
  std::uint8_t reason;
  std::uint8_t phase_status;
};

TEST_F(StubEngineTest, PhaseStatusMovesErrAndAddsTheInterruptReason) {
  // Worked case: raw 51h keeps 51h under mask DDh, ERR moves it to 70h by XOR 21h, and reason 03h
  // adds IO and CoD to give 73h.
  constexpr std::array cases{
      FoldCase{0x51, 0x03, 0x73},  // ERR to bit 5, IO and CoD in
      FoldCase{0x58, 0x01, 0x59},  // DRQ with CoD: the packet request
      FoldCase{0x20, 0x00, 0x00},  // DF is dropped
      FoldCase{0x02, 0x00, 0x00},  // so is raw bit 1
      FoldCase{0x01, 0x00, 0x20},
      FoldCase{0xFF, 0xFF, 0xFF},  // only IO and CoD come from the reason register
      FoldCase{0x88, 0xFC, 0x88},
  };
  for (const FoldCase& c : cases) {
    adapter.status_accumulator = 0;
    stub.show(c.raw, c.reason);
    EXPECT_EQ(read_phase_status(adapter.reg_status), c.phase_status) << std::hex << int{c.raw};
    // The accumulator takes the raw byte before masking, so DF and bit 1 survive there though the
    // phase status drops them.
    EXPECT_EQ(adapter.status_accumulator, c.raw) << "the accumulator keeps the raw value";
  }
}

// With BSY only in the alternate status, the two selectors must give different results, proving
// each read goes to the register it names.
TEST_F(StubEngineTest, PhaseStatusReadsTheRegisterItIsGiven) {
  stub.set_register(Block::control, kAltStatus, kBusy);
  stub.set_register(Block::command, kStatus, kReady);
  EXPECT_EQ(read_phase_status(adapter.reg_status), kReady);
  EXPECT_EQ(read_phase_status(adapter.reg_device_control), kBusy);
}

TEST_F(StubEngineTest, PacketRequestSatisfiesThePacketWait) {
  stub.show(kDataReady, kPacketRequest);
  // Mask 8Bh and expected 09h are the packet-request wait of issue_packet: 59h AND 8Bh is 09h, so
  // the wait is met on its first loop read.
  const WaitResult r = wait_status(condition(0x8B, 0x09), limit(exit_mode::never, 8));
  EXPECT_TRUE(r.met());
  EXPECT_EQ(r.status, 0x59);
}

// ---------------------------------------------------------------------------
// Status waits
// ---------------------------------------------------------------------------

struct WaitCase {
  const char* name;
  std::uint8_t status;
  std::uint8_t reason;
  unsigned busy_reads;  // the first this-many alternate-status reads show BSY
  std::uint8_t mode;
  std::uint8_t polls;
  WaitEnd end;
  unsigned alt_reads;
};

// Each case's read count is one not-busy check plus the loop reads; for example, second_half with
// 8 polls sets half to 4, and the exit fires on the sixth read, once four stalls have brought the
// budget down to 4.
TEST_F(StubEngineTest, WaitEndsAsItsModeAndBudgetSay) {
  // The packet wait (DRQ with CoD) never holds while the drive shows its
  // status phase or a data-in phase.
  const std::vector<WaitCase> cases{
      {"never early: the whole budget", kReady, kStatusPhase, 0, exit_mode::never, 8, WaitEnd::time_out, 9},
      {"second half: status phase after four polls", kReady, kStatusPhase, 0, exit_mode::second_half, 8,
       WaitEnd::early_exit, 6},
      {"at once: status phase", kReady, kStatusPhase, 0, exit_mode::at_once, 8, WaitEnd::early_exit, 2},
      {"at once: data phase", kDataReady, kDataIn, 0, exit_mode::at_once, 8, WaitEnd::early_exit, 2},
      {"idle drive is no phase", kReady, 0, 0, exit_mode::at_once, 8, WaitEnd::time_out, 9},
      {"busy polls come out of the same budget", kReady, 0, 6, exit_mode::never, 8, WaitEnd::time_out, 9},
      {"busy throughout", kReady, 0, 100, exit_mode::never, 8, WaitEnd::time_out, 8},
      {"half of what busy left", kReady, kStatusPhase, 4, exit_mode::second_half, 8, WaitEnd::early_exit, 8},
      {"one poll", kReady, kStatusPhase, 0, exit_mode::never, 1, WaitEnd::time_out, 2},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountingStub fresh;
    connect(fresh);
    fresh.show(c.status, c.reason);
    for (unsigned i = 0; i < c.busy_reads; ++i) fresh.script_reads(Block::control, kAltStatus, {kBusy});
    const sim::Nanoseconds start = clock.now();
    const WaitResult r = wait_status(condition(0x8B, 0x09), limit(c.mode, c.polls));
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(fresh.alt_reads, c.alt_reads);
    // Reads cost time of their own, so only the stalls give a bound.
    const unsigned stalls = c.end == WaitEnd::time_out ? c.polls : c.alt_reads - 2;
    EXPECT_GE(clock.now() - start, stalls * kPoll);
  }
}

// A poll count of 0 makes the first decrement wrap to 65535, so the busy loop runs 65536 stalled
// reads before the counter reaches zero.
TEST_F(StubEngineTest, CountZeroPollsSixtyFiveThousandFiveHundredThirtySixTimes) {
  stub.show(kBusy, 0);
  const sim::Nanoseconds start = clock.now();
  const WaitResult r = wait_status(condition(phase::bsy, 0), limit(exit_mode::never, 0));
  EXPECT_TRUE(r.timed_out());
  EXPECT_TRUE(r.busy());
  EXPECT_EQ(stub.alt_reads, 65536u);
  EXPECT_GE(clock.now() - start, 65536 * kPoll);
}

TEST_F(StubEngineTest, WaitThatIsMetAtOnceDoesNotStall) {
  stub.show(kReady, 0);
  const sim::Nanoseconds start = clock.now();
  EXPECT_TRUE(wait_status(condition(phase::bsy, 0), limit(exit_mode::never, 80)).met());
  // A condition met on the first loop read returns before any stall, so only register access time
  // passes.
  EXPECT_LT(clock.now() - start, kPoll);
}

// ---------------------------------------------------------------------------
// Packet issue against fixed drive states
// ---------------------------------------------------------------------------

struct IssueCase {
  const char* name;
  std::uint8_t probe_state;
  std::uint8_t status;      // alternate status and status
  std::uint8_t reason;
  std::uint8_t ack_status;  // status register alone, when it differs
  bool ok;
  std::uint8_t fail_code;
  std::uint16_t stage;
  bool packet_sent;
};

// A drive that takes the packet and then never drops BSY is awaited by
// command class: rounds of 80 polls, with one more stall per round for class 3.
TEST_F(StubEngineTest, BusyDriveAfterThePacketIsAwaitedByCommandClass) {
  struct Case {
    std::uint8_t command_class;
    unsigned rounds;
    unsigned extra_stalls;
  };
  // Classes 0 and 1 fall to the default plan of 2 rounds; class 3 adds one stall after each failed
  // round, 100 extra in all.
  for (const Case& c : {Case{0, 2, 0}, Case{1, 2, 0}, Case{2, 200, 0}, Case{3, 100, 100}}) {
    SCOPED_TRACE(int{c.command_class});
    CountingStub drive;
    connect(drive);
    drive.show(kBusy, kPacketRequest);
    // Ready for the command, then asking for the packet (each wait reads
    // twice when its condition is met at once), then busy for good.
    drive.script_reads(sim::TaskFileStub::Block::control, kAltStatus, {kReady, kReady, kDataReady, kDataReady});
    fresh_image(probe::done);
    adapter.command_class = c.command_class;
    const sim::Nanoseconds start = clock.now();
    const std::uint64_t accesses = bus.access_count();
    EXPECT_FALSE(issue_packet());
    EXPECT_EQ(adapter.packet_stage, stage::packet_taken);
    EXPECT_EQ(drive.alt_reads, 4 + c.rounds * 80) << "ready, packet request, then the rounds";
    // Every access costs the same; all other time is poll stalls.
    const sim::Nanoseconds access_time =
        static_cast<sim::Nanoseconds>(bus.access_count() - accesses) * sim::kIsaAccess.of(1);
    // Subtracting the access time leaves exactly the stalls, so for class 3 the clock shows 100 ×
    // 80 + 100 polls.
    EXPECT_EQ(clock.now() - start - access_time, (c.rounds * 80 + c.extra_stalls) * kPoll);
    // Points the rig back at the fixture's stub, which outlives this iteration's drive.
    connect(stub);
  }
}

TEST_F(StubEngineTest, IssuePacketOutcomes) {
  const std::vector<IssueCase> cases{
      {"drive asks for the packet", probe::done, kDataReady, kPacketRequest, kDataReady, true, 0xEE,
       stage::first_end_check, true},
      {"no DRQ while discovery probes: sent anyway", probe::probing, kReady, 0, kReady, true, 0xEE,
       stage::first_end_check, true},
      {"no DRQ after discovery", probe::done, kReady, 0, kReady, false, fail_code::no_response,
       stage::packet_request, false},
      {"status phase instead of the packet request", probe::done, kReady, kStatusPhase, kReady, false,
       fail_code::drive_error, stage::packet_request, false},
      {"status phase while probing goes on", probe::probing, kReady, kStatusPhase, kReady, true, 0xEE,
       stage::first_end_check, true},
      {"busy before the packet", probe::done, kBusy, 0, kBusy, false, fail_code::no_response,
       stage::busy_before_packet, false},
      {"busy before the packet, acknowledged with ERR", probe::done, kBusy, 0, kReadyError, false,
       fail_code::drive_error, stage::busy_before_packet, false},
      {"error when the packet is in", probe::probing, kReadyError, 0, kReadyError, false, fail_code::drive_error,
       stage::first_end_check, true},
  };
  for (const IssueCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountingStub fresh;
    connect(fresh);
    fresh.show(c.status, c.reason);
    fresh.set_register(Block::command, kStatus, c.ack_status);
    adapter.probe_state = c.probe_state;
    adapter.packet_fail_code = 0xEE;
    adapter.packet_byte_count = 0x1234;
    adapter.packet_buffer = {0x12, 0x01, 0x02, 0x03, 0x24, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};

    EXPECT_EQ(issue_packet(), c.ok);
    EXPECT_EQ(adapter.packet_fail_code, c.fail_code);
    EXPECT_EQ(adapter.packet_stage, c.stage);
    // The 12 packet bytes go out as six little-endian words: bytes 12h and 01h form 0112h.
    const std::vector<std::uint16_t> packet_words{0x0112, 0x0302, 0x0524, 0x0706, 0x0908, 0x0B0A};
    EXPECT_EQ(fresh.data_written(), c.packet_sent ? packet_words : std::vector<std::uint16_t>{});
    // Every stage past busy_before_packet comes after the byte count 1234h was written, low byte
    // to offset 4 and high byte to offset 5.
    if (c.stage > stage::busy_before_packet) {
      EXPECT_EQ(fresh.register_value(Block::command, 4), 0x34);
      EXPECT_EQ(fresh.register_value(Block::command, 5), 0x12);
    }
  }
}

// ---------------------------------------------------------------------------
// Data-in phase
// ---------------------------------------------------------------------------

// A drive in its data-in phase: it offers each block's byte count with DRQ
// until the block's words are read, then the next block, then its status
// phase. Data is the byte stream 01h, 02h, 03h, ... across all blocks.
class DataPhaseDrive : public sim::IdeChannel {
 public:
  explicit DataPhaseDrive(std::vector<std::uint16_t> block_counts) : counts_(std::move(block_counts)) {}

  // A block whose count cannot be used (0 or above the buffer) ends after
  // the count was read this often; 0: never.
  unsigned unusable_block_reads = 0;
  std::uint8_t end_status = kReady;
  bool error_during_data = false;

  std::uint8_t read_command_block(std::uint8_t offset) override {
    switch (offset) {
      case kReason:
        // IO alone while blocks remain, IO and CoD once they are spent, so the engine sees a
        // data-in phase and then a status phase.
        return in_data() ? kDataIn : kStatusPhase;
      case 4:
        return static_cast<std::uint8_t>(current_count());
      case 5: {
        const auto high = static_cast<std::uint8_t>(current_count() >> 8);
        if (in_data() && unusable_block_reads != 0 && ++count_reads_ == unusable_block_reads) next_block();
        return high;
      }
      case kStatus:
        return status();
      default:
        return 0;
    }
  }
  void write_command_block(std::uint8_t, std::uint8_t) override {}
  std::uint8_t read_control_block(std::uint8_t) override { return status(); }
  void write_control_block(std::uint8_t, std::uint8_t) override {}
  std::uint16_t read_data() override {
    if (!in_data()) {
      ++reads_outside_data;
      return 0;
    }
    const auto low = static_cast<std::uint8_t>(++stream_);
    const auto high = static_cast<std::uint8_t>(++stream_);
    // A block ends after (count + 1) / 2 words, so an odd count takes one padding byte from the
    // stream.
    if (++words_in_block_ == static_cast<unsigned>((counts_[block_] + 1) / 2)) next_block();
    return static_cast<std::uint16_t>(high << 8 | low);
  }
  void write_data(std::uint16_t) override {}
  bool intrq() override { return false; }
  void hard_reset() override {}

  unsigned reads_outside_data = 0;
  unsigned words_read() const { return stream_ / 2; }

 private:
  bool in_data() const { return block_ < counts_.size(); }
  std::uint16_t current_count() const { return in_data() ? counts_[block_] : 0; }
  std::uint8_t status() const {
    if (!in_data()) return end_status;
    // DRQ stays up for the whole data phase; with error_during_data the ERR bit is added, giving
    // 59h raw.
    return error_during_data ? kDataReady | 0x01 : kDataReady;
  }
  void next_block() {
    ++block_;
    words_in_block_ = 0;
    count_reads_ = 0;
  }

  std::vector<std::uint16_t> counts_;
  std::size_t block_ = 0;
  unsigned words_in_block_ = 0;
  unsigned count_reads_ = 0;
  unsigned stream_ = 0;
};

struct DataCase {
  const char* name;
  std::vector<std::uint16_t> counts;
  unsigned unusable_block_reads;
  std::uint8_t end_status;
  bool error_during_data;
  bool ok;
  std::uint8_t fail_code;
  std::uint16_t stage;
  unsigned bytes_stored;
};

class DataPhaseTest : public EngineRig {};

TEST_F(DataPhaseTest, ReadPacketDataOutcomes) {
  constexpr std::uint8_t kUntouched = 0xEE;
  const std::vector<DataCase> cases{
      {"one block", {36}, 0, kReady, false, true, kUntouched, stage::data_wait, 36},
      {"blocks adding up to the buffer", {2048, 2048}, 0, kReady, false, true, kUntouched, stage::data_wait, 4096},
      {"odd count filling the buffer", {4095}, 0, kReady, false, true, kUntouched, stage::data_wait, 4096},
      {"one byte more than the buffer", {4096, 1}, 0, kReady, false, false, fail_code::no_response,
       stage::buffer_full, 4096},
      {"odd counts whose words would overrun", {5, 4091}, 0, kReady, false, false, fail_code::no_response,
       stage::buffer_full, 6},
      {"count above the buffer", {4097}, 0, kReady, false, false, fail_code::no_response, stage::count_too_large,
       0},
      {"drive ends with an error", {36}, 0, kReadyError, false, false, fail_code::drive_error,
       stage::ended_with_error, 36},
      {"error before a block", {36}, 0, kReady, true, false, fail_code::no_response, stage::error_before_block,
       36},
      {"zero counts, then the status phase", {0}, 100, kReady, false, true, kUntouched, stage::data_wait, 0},
      {"zero counts, then an error", {0}, 100, kReadyError, false, false, fail_code::drive_error,
       stage::ended_with_error, 0},
      {"zero counts after data", {8, 0}, 0, kReady, false, true, kUntouched, stage::zero_counts_after_data, 8},
      {"zero counts for ever", {0}, 0, kReady, false, false, fail_code::no_response, stage::retries_spent, 0},
  };
  // Zero counts after 8 bytes end the call with success while the drive still shows DRQ.
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataPhaseDrive drive(c.counts);
    drive.unusable_block_reads = c.unusable_block_reads;
    drive.end_status = c.end_status;
    drive.error_during_data = c.error_during_data;
    connect(drive);
    clear_buffers();
    adapter.packet_fail_code = kUntouched;
    adapter.packet_byte_count = 0xA5A5;  // the field right after transfer_buffer

    EXPECT_EQ(read_packet_data(), c.ok);
    EXPECT_EQ(adapter.packet_fail_code, c.fail_code);
    EXPECT_EQ(adapter.packet_stage, c.stage);
    EXPECT_EQ(drive.words_read() * 2, c.bytes_stored);
    EXPECT_EQ(drive.reads_outside_data, 0u);
    // The drive sends the byte stream 01h, 02h, ..., so each stored byte must equal its offset
    // plus one.
    for (unsigned i = 0; i < c.bytes_stored; ++i) {
      ASSERT_EQ(adapter.transfer_buffer[i], static_cast<std::uint8_t>(i + 1)) << "byte " << i;
    }
    // clear_buffers zeroed the buffer, so the byte just past the stored data shows that nothing
    // extra was written.
    if (c.bytes_stored < kTransferBufferBytes) {
      EXPECT_EQ(adapter.transfer_buffer[c.bytes_stored], 0);
    }
    EXPECT_EQ(adapter.packet_byte_count, 0xA5A5);
  }
}

TEST_F(DataPhaseTest, OddCountStoresAWholeWordAndTheNextBlockFollowsIt) {
  DataPhaseDrive drive({5, 4});
  connect(drive);
  clear_buffers();
  ASSERT_TRUE(read_packet_data());
  // The padding byte of the 5-byte block is kept: the second block starts at offset 6, so byte 6
  // holds 6 and the next bytes 7 to 10.
  EXPECT_EQ(drive.words_read(), 5u);  // three words for five bytes, two for four
  const std::vector<std::uint8_t> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(adapter.transfer_buffer.begin(), adapter.transfer_buffer.begin() + 11),
            expected);
}

// Each zero count stalls one poll before it spends a try, and the budget is never refilled between
// blocks, so the call lasts at least 100 and under 200 polls.
TEST_F(DataPhaseTest, ZeroCountBudgetIsOneHundredStalledPollsForTheWholeCall) {
  DataPhaseDrive drive({0});
  connect(drive);
  const sim::Nanoseconds start = clock.now();
  EXPECT_FALSE(read_packet_data());
  EXPECT_EQ(adapter.count_retries, 0);
  EXPECT_GE(clock.now() - start, kCountRetries * kPoll);
  EXPECT_LT(clock.now() - start, 2 * kCountRetries * kPoll);
}

// ---------------------------------------------------------------------------
// A whole packet command against the CD-ROM drive model
// ---------------------------------------------------------------------------

class DriveEngineTest : public EngineRig {
 protected:
  void SetUp() override {
    EngineRig::SetUp();
    connect(cable);
  }

  void attach(sim::DeviceOptions device) {
    drive = std::make_unique<sim::CdRomDrive>(clock, sim::CdRomOptions{.device = device});
    cable.attach(*drive);
  }

  // SCSI INQUIRY (opcode 12h) with an allocation length of 36 in byte 4, and the same 36 as the
  // byte count handed to the drive.
  static void build_inquiry() {
    clear_buffers();
    adapter.packet_buffer[0] = 0x12;
    adapter.packet_buffer[4] = 36;
    adapter.packet_byte_count = 36;
  }

  sim::IdeCable cable;
  std::unique_ptr<sim::CdRomDrive> drive;
};

TEST_F(DriveEngineTest, InquiryRunsThroughPacketAndDataPhase) {
  attach({});
  build_inquiry();
  // Waits for the drive as ls120_run_packet does, then issues the packet and waits for DRQ without
  // BSY before the data phase.
  ASSERT_TRUE(wait_status(condition(phase::bsy, 0), limit(exit_mode::never, 80)));
  ASSERT_TRUE(issue_packet());
  ASSERT_TRUE(wait_status(condition(phase::bsy | phase::drq, phase::drq), limit(exit_mode::never, 80)));
  // One status read before the data phase acknowledges the drive, as ls120_run_packet does with
  // its byte-count reads.
  read_task_register(adapter.reg_status);
  ASSERT_TRUE(read_packet_data());
  EXPECT_EQ(drive->last_packet()[0], 0x12);
  EXPECT_EQ(adapter.transfer_buffer[0], sim::CdRomDrive::kDeviceType);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&adapter.transfer_buffer[8]), 8), "KESTRAL ");
  // The drive sent only the 36 bytes asked for, so offset 36 keeps the zero that clear_buffers
  // left.
  EXPECT_EQ(adapter.transfer_buffer[36], 0) << "nothing beyond the 36 bytes asked for";
}

struct BusyCase {
  const char* name;
  std::uint8_t command_class;
  sim::Nanoseconds busy_after_packet;
  bool drive_error;
  bool ok;
  std::uint8_t fail_code;
  std::uint16_t stage;
};

TEST_F(DriveEngineTest, CommandClassDecidesHowLongABusyDriveIsAwaited) {
  constexpr std::uint8_t kUntouched = 0xEE;
  const std::vector<BusyCase> cases{
      {"quick drive", 0, 0, false, true, kUntouched, stage::first_end_check},
      {"busy 100 ms, two rounds", 0, 100 * sim::kMillisecond, false, false, fail_code::no_response,
       stage::packet_taken},
      {"busy 100 ms, 200 rounds", 2, 100 * sim::kMillisecond, false, true, kUntouched, stage::first_end_check},
      {"busy 100 ms, 100 stalled rounds", 3, 100 * sim::kMillisecond, false, true, kUntouched,
       stage::first_end_check},
      {"drive ends with an error", 0, 0, true, false, fail_code::drive_error, stage::first_end_check},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceOptions device;
    device.faults.busy_after_packet = c.busy_after_packet;
    if (c.drive_error) device.faults.error = sim::sense::invalid_field_in_cdb;
    attach(device);
    ASSERT_TRUE(wait_status(condition(phase::bsy, 0), limit(exit_mode::never, 80))) << "the drive is idle";
    build_inquiry();
    adapter.command_class = c.command_class;
    adapter.packet_fail_code = kUntouched;
    EXPECT_EQ(issue_packet(), c.ok);
    EXPECT_EQ(adapter.packet_fail_code, c.fail_code);
    EXPECT_EQ(adapter.packet_stage, c.stage);
    EXPECT_EQ(drive->packets_received(), 1u);
    // A simulated second passes so one case's drive activity does not spill into the next case's
    // idle check.
    clock.advance(sim::kSecond);  // let the drive settle before the next case
  }
}

}  // namespace
}  // namespace ksparide::atapi_test
