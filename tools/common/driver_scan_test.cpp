// The scan over host adapters and the transfer-rate measurement against a
// scripted ASPI layer: adapters that answer at once, after some polls, late
// or never, and a clock that advances with the polls.
#include "tools/common/driver_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace ks::tools::scan {
namespace {

using aspi::SRB_ExecSCSICmd;
using aspi::SRB_HAInquiry;

// How each scripted adapter completes an execute request. at_once completes inside send.
// after_polls completes in pause once its due poll is reached. never completes only through
// complete_late_requests. after_scan completes when send is given a different block, or through
// complete_late_requests.
enum class Answer { at_once, after_polls, never, after_scan };

// One scripted host adapter, looked up by the request's SRB_HaId as an index into the script.
struct Adapter {
  Answer answer = Answer::at_once;
  std::vector<std::uint8_t> data;  // what a command reads back
  unsigned polls = 0;              // after_polls: how many
};

// Builds a kIdentitySize block of zeros with the signature, drive name, flags byte, revision and
// two port bytes at their identity offsets. Only 7 signature bytes are copied, so byte 7 stays
// zero and ends the signature.
std::vector<std::uint8_t> identity_block(std::uint8_t flags = 0x80, const char* signature = "KESTRAL") {
  std::vector<std::uint8_t> block(kIdentitySize, 0);
  std::memcpy(block.data(), signature, 7);
  std::memcpy(block.data() + identity::kDriveName, "KESTRAL VX-CD24 CD-ROM  1.00", 28);
  block[identity::kFlags] = flags;
  std::memcpy(block.data() + identity::kRevision, "REV K-748", 9);
  // The low byte goes first, the order in which identity_word reads a 16-bit field.
  block[identity::kPort] = 0x78;
  block[identity::kPort + 1] = 0x03;
  return block;
}

// The same size as an identity block but all 'x', so no signature can match; test 217 looks for
// that 'x' in an attempt's data.
std::vector<std::uint8_t> other_data() { return std::vector<std::uint8_t>(kIdentitySize, 'x'); }

// Two 32-bit words in host byte order, read rate then write rate, 8 bytes in all: the buffer
// length that test 253 expects the measurement to ask for.
std::vector<std::uint8_t> rates(std::uint32_t read, std::uint32_t write) {
  std::vector<std::uint8_t> words(8);
  std::memcpy(words.data(), &read, 4);
  std::memcpy(words.data() + 4, &write, 4);
  return words;
}

// 100 polls make one second of the time of day.
class ScriptedAspi {
 public:
  // The default ~0u reports as many adapters as the script holds. Tests pass 0 or 8 to report a
  // count that does not match the script.
  explicit ScriptedAspi(std::vector<Adapter> adapters, unsigned reported_count = ~0u)
      : adapters_(std::move(adapters)), count_(reported_count == ~0u ? adapters_.size() : reported_count) {}

  // A host-adapter inquiry is answered at once with the count. Any other request is taken as an
  // execute block: it is recorded by adapter and CDB byte 9, then completed now or queued as
  // pending.
  void send(void* request) {
    auto* header = static_cast<aspi::SRB_Header*>(request);
    if (header->SRB_Cmd == aspi::SC_HA_INQUIRY) {
      auto* inquiry = static_cast<SRB_HAInquiry*>(request);
      inquiry->HA_Count = static_cast<std::uint8_t>(count_);
      inquiry->SRB_Status = aspi::SS_COMP;
      return;
    }
    auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
    sent_.push_back(srb->SRB_HaId);
    // CDB byte 9 is recorded so tests can tell which kind of request each adapter was sent.
    sub_functions_.push_back(srb->CDBByte[9]);
    // A request that finished waiting for its answer when the next one is sent.
    for (Pending& p : pending_) {
      // This is where a late answer lands. Sending a different block completes every queued
      // after_scan request first. The p.srb != srb test keeps a block that is sent again from
      // completing itself.
      if (p.srb != nullptr && p.srb != srb && adapters_[p.srb->SRB_HaId].answer == Answer::after_scan) complete(p);
    }
    srb->SRB_Status = aspi::SS_PENDING;
    // at() throws std::out_of_range for an adapter id the script does not have, so a scan past the
    // script fails loudly.
    const Adapter& adapter = adapters_.at(srb->SRB_HaId);
    if (adapter.answer == Answer::at_once) {
      Pending now{srb, 0};
      complete(now);
    } else {
      // due is an absolute poll count: sent at poll 5 with polls 40 gives due 45. A never adapter
      // gets a due too, but pause completes after_polls requests only.
      pending_.push_back({srb, polls_ + adapter.polls});
    }
  }

  // Time of day as whole seconds. 250 polls from the default start 43200 give 43202. Nothing wraps
  // here, so a start near midnight runs past 86399.
  unsigned long seconds() { return start_second_ + polls_ / 100; }

  // Each call is one poll of the fake clock. It then completes every after_polls request whose due
  // has been reached.
  void pause() {
    ++polls_;
    for (Pending& p : pending_) {
      if (p.srb != nullptr && adapters_[p.srb->SRB_HaId].answer == Answer::after_polls && polls_ >= p.due) complete(p);
    }
  }

  // Completes what is still outstanding, as the ASPI layer may after a time-out.
  void complete_late_requests() {
    // Entries are never removed, only emptied, so a request already completed is skipped by
    // complete.
    for (Pending& p : pending_) complete(p);
  }

  std::vector<std::uint8_t> sent_to() const { return sent_; }
  std::vector<std::uint8_t> sub_functions() const { return sub_functions_; }
  unsigned polls() const { return polls_; }
  // Public so a test can move the clock; the default 12 * 3600 is noon.
  unsigned long start_second_ = 12 * 3600;

 private:
  // A request handed to the fake and not yet completed; srb becomes nullptr once it is.
  struct Pending {
    SRB_ExecSCSICmd* srb;
    unsigned due;
  };

  void complete(Pending& p) {
    if (p.srb == nullptr) return;
    const Adapter& adapter = adapters_[p.srb->SRB_HaId];
    // Copies no more than the request's buffer holds. A never adapter with empty data copies
    // nothing but is still marked complete.
    std::memcpy(p.srb->SRB_BufPointer, adapter.data.data(), std::min<std::size_t>(adapter.data.size(), p.srb->SRB_BufLen));
    p.srb->SRB_Status = aspi::SS_COMP;
    // Emptying the entry makes complete idempotent and lets the loops in send and pause pass over
    // it.
    p.srb = nullptr;
  }

  std::vector<Adapter> adapters_;
  // Reported through the 8-bit HA_Count, so only its low byte reaches the scan.
  unsigned count_;
  std::vector<Pending> pending_;
  std::vector<std::uint8_t> sent_;
  std::vector<std::uint8_t> sub_functions_;
  unsigned polls_ = 0;
};

// Holds the blocks, identity buffer and adapter number that query_driver_identity fills.
// driver_host_adapter starts at 0xEE so a test sees that the call wrote 0.
struct Query {
  QueryBlocks blocks{};
  std::array<std::uint8_t, kIdentitySize> identity{};
  std::uint8_t driver_host_adapter = 0xEE;

  bool run(ScriptedAspi& aspi, Asker asker) {
    return query_driver_identity(aspi, blocks, asker, identity.data(), &driver_host_adapter);
  }
};

// A reported count of 0 or of 8 both fall outside 1 to 7. Either one must fail before any execute
// request is sent.
TEST(DriverScan, NoHostAdapterOrMoreThanSevenMeansNoDriverAndNothingIsSent) {
  for (unsigned count : {0u, 8u}) {
    ScriptedAspi aspi({{Answer::at_once, identity_block()}}, count);
    Query query;
    EXPECT_FALSE(query.run(aspi, Asker::configuration)) << count;
    EXPECT_EQ(query.driver_host_adapter, 0) << count;
    EXPECT_TRUE(aspi.sent_to().empty()) << count;
  }
}

TEST(DriverScan, TheDriverBehindOtherAndSilentAdaptersIsFoundOnItsAdapter) {
  // Adapter 0 answers with other data, adapter 1 never answers, and adapter 2 answers with the
  // identity after 40 polls.
  ScriptedAspi aspi({{Answer::at_once, other_data()}, {Answer::never, {}}, {Answer::after_polls, identity_block(), 40}});
  Query query;
  ASSERT_TRUE(query.run(aspi, Asker::configuration));
  EXPECT_EQ(query.driver_host_adapter, 2);
  EXPECT_EQ(aspi.sent_to(), (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<std::uint8_t>(query.identity.begin(), query.identity.end()), identity_block());
  // The silent adapter was given up after the clock advanced 3 seconds (300 polls), not before.
  EXPECT_GE(aspi.polls(), 300u);
  // The upper bound allows up to a further second of polling while the silent adapter waits, plus
  // the 40 polls that adapter 2 takes.
  EXPECT_LT(aspi.polls(), 400u + 40u);
}

TEST(DriverScan, TheControlCommandIsTheIdentitySubFunctionToTargetZero) {
  ScriptedAspi aspi({{Answer::at_once, identity_block()}});
  Query query;
  ASSERT_TRUE(query.run(aspi, Asker::status));
  // The first attempt's block holds the request that was sent to adapter 0.
  const SRB_ExecSCSICmd& srb = query.blocks.attempts[0].srb;
  EXPECT_EQ(srb.SRB_Flags, aspi::SRB_DIR_IN);
  EXPECT_EQ(srb.SRB_Target, 0);
  EXPECT_EQ(srb.SRB_Lun, 0);
  EXPECT_EQ(srb.SRB_BufLen, 60u);
  EXPECT_EQ(srb.SRB_SenseLen, 14);
  EXPECT_EQ(srb.SRB_CDBLen, 10);
  EXPECT_EQ(srb.SRB_PostProc, nullptr);
  // All ten CDB bytes are compared, the two trailing zero bytes included.
  EXPECT_EQ(0, std::memcmp(srb.CDBByte, "\x77KESTRAL\0\0", 10));
}

// One scripted answer, with whether the configuration asker and the status asker each accept it.
struct AcceptanceCase {
  const char* name;
  std::vector<std::uint8_t> answer;
  bool configuration_accepts;
  bool status_accepts;
};

class DriverAcceptance : public ::testing::TestWithParam<AcceptanceCase> {};

TEST_P(DriverAcceptance, EachProgramAcceptsWhatItShould) {
  // Each asker gets a fresh fake and Query, so nothing carries over from the other run.
  for (Asker asker : {Asker::configuration, Asker::status}) {
    ScriptedAspi aspi({{Answer::at_once, GetParam().answer}});
    Query query;
    const bool expected = asker == Asker::configuration ? GetParam().configuration_accepts : GetParam().status_accepts;
    EXPECT_EQ(query.run(aspi, asker), expected) << (asker == Asker::configuration ? "ksconfig" : "ksstatus");
  }
}

// 0xC0 adds the drive_flag::kForeign bit 0x40 to 0x80: the status asker takes it and the
// configuration asker does not. A signature with one lower-case letter fails for both. The lambda
// names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    ScanAnswers, DriverAcceptance,
    ::testing::Values(AcceptanceCase{"Driver", identity_block(0x80), true, true},
                      AcceptanceCase{"DriveFlag40h", identity_block(0xC0), false, true},
                      AcceptanceCase{"OneLetterInOtherCase", identity_block(0x80, "KESTRAl"), false, false},
                      AcceptanceCase{"OtherData", other_data(), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Adapter 0 answers with the 0x40 bit set, so the configuration asker moves on. It takes adapter
// 1, and the identity it keeps is adapter 1's (flags 0x81).
TEST(DriverScan, AFlaggedAnswerMakesTheConfigurationProgramScanOnToTheDriver) {
  ScriptedAspi aspi({{Answer::at_once, identity_block(0xC0)}, {Answer::at_once, identity_block(0x81)}});
  Query query;
  ASSERT_TRUE(query.run(aspi, Asker::configuration));
  EXPECT_EQ(query.driver_host_adapter, 1);
  EXPECT_EQ(query.identity[identity::kFlags], 0x81);
}

// The identity buffer already holds a valid block before the run. Only an answer that completed
// may count, so the run fails and still writes adapter 0.
TEST(DriverScan, ASilentAdapterIsNotJudgedByWhatTheBufferHeldBefore) {
  ScriptedAspi aspi({{Answer::never, {}}});
  Query query;
  const std::vector<std::uint8_t> earlier = identity_block();
  std::copy(earlier.begin(), earlier.end(), query.identity.begin());
  EXPECT_FALSE(query.run(aspi, Asker::status));
  EXPECT_EQ(query.driver_host_adapter, 0);
}

// Adapter 0's identity arrives only when adapter 1's request is sent. Adapter 1 then answers 'x'
// after 10 polls. Each attempt has its own data buffer, so neither answer lands in the other.
TEST(DriverScan, ALateAnswerFromAnAdapterThatTimedOutDoesNotMakeTheNextOneLookLikeTheDriver) {
  // Adapter 0 answers as the driver only after the scan has moved on; adapter 1 is another device.
  ScriptedAspi aspi({{Answer::after_scan, identity_block()}, {Answer::after_polls, other_data(), 10}});
  Query query;
  EXPECT_FALSE(query.run(aspi, Asker::status));
  // Its late answer stayed in its own request block.
  EXPECT_EQ(query.blocks.attempts[0].data[0], 'K');
  EXPECT_EQ(query.blocks.attempts[1].data[0], 'x');
}

// In the first run adapter 0 never answers and adapter 1 is found. The second run reuses the same
// blocks, and adapter 0's block is still pending, so only adapter 1 is sent again.
TEST(DriverScan, AnAdapterWhoseEarlierRequestIsStillOutstandingIsNotAskedAgain) {
  ScriptedAspi aspi({{Answer::never, {}}, {Answer::at_once, identity_block()}});
  Query query;
  ASSERT_TRUE(query.run(aspi, Asker::status));
  ASSERT_TRUE(query.run(aspi, Asker::status));
  EXPECT_EQ(aspi.sent_to(), (std::vector<std::uint8_t>{0, 1, 1}));
  EXPECT_EQ(query.driver_host_adapter, 1);
}

// Starts one second before a day's end. The 300 to 400 poll bounds show the wait neither ended
// early nor ran on when the count passed a day.
TEST(DriverScan, TheWaitEndsAfterThreeSecondsAcrossMidnight) {
  ScriptedAspi aspi({{Answer::never, {}}});
  aspi.start_second_ = kSecondsPerDay - 1;  // 23:59:59 when the clock wraps to 0
  Query query;
  // The fake's time of day runs past 86399 here; the wait counts modulo a day.
  EXPECT_FALSE(query.run(aspi, Asker::status));
  EXPECT_GE(aspi.polls(), 300u);
  EXPECT_LT(aspi.polls(), 400u);
}

// The words start non-zero so a test can see which of them the measurement writes.
struct MeasureRun {
  QueryBlocks blocks{};
  std::uint32_t words[2] = {0xDEAD, 0xBEEF};
  bool run(ScriptedAspi& aspi, std::uint8_t adapter) { return measure_transfer_rate(aspi, blocks, adapter, words); }
};

// The request goes only to the adapter passed in (1), and it answers after 50 polls.
TEST(TransferRateScan, AWriteRateIsAnAnswerAndGoesToTheDriversAdapter) {
  ScriptedAspi aspi({{Answer::at_once, other_data()}, {Answer::after_polls, rates(1500, 900), 50}});
  MeasureRun measure;
  ASSERT_TRUE(measure.run(aspi, 1));
  EXPECT_EQ(measure.words[0], 1500u);
  EXPECT_EQ(measure.words[1], 900u);
  EXPECT_EQ(aspi.sent_to(), std::vector<std::uint8_t>{1});
  EXPECT_EQ(aspi.sub_functions(), std::vector<std::uint8_t>{0x77});
  EXPECT_EQ(measure.blocks.measure.srb.SRB_BufLen, 8u);
}

// A write rate of zero makes the call return false, yet the read rate is still passed back.
TEST(TransferRateScan, AWriteRateOfZeroIsNoAnswer) {
  ScriptedAspi aspi({{Answer::at_once, rates(1200, 0)}});
  MeasureRun measure;
  EXPECT_FALSE(measure.run(aspi, 0));
  EXPECT_EQ(measure.words[0], 1200u);
}

// The adapter never answers, so the wait runs 1000 to 1100 polls, ten seconds at 100 polls a
// second.
TEST(TransferRateScan, NoAnswerWithinTenSecondsLeavesBothWordsZero) {
  ScriptedAspi aspi({{Answer::never, rates(1500, 900)}});
  MeasureRun measure;
  EXPECT_FALSE(measure.run(aspi, 0));
  EXPECT_EQ(measure.words[0], 0u);
  EXPECT_EQ(measure.words[1], 0u);
  EXPECT_GE(aspi.polls(), 1000u);
  EXPECT_LT(aspi.polls(), 1100u);
  // The block stays the ASPI layer's until it completes: a second measurement is not sent on it.
  EXPECT_FALSE(measure.run(aspi, 0));
  EXPECT_EQ(aspi.sent_to().size(), 1u);
  // Once the layer has completed it, the block is the program's again.
  aspi.complete_late_requests();
  measure.run(aspi, 0);
  EXPECT_EQ(aspi.sent_to().size(), 2u);
}

}  // namespace
}  // namespace ks::tools::scan
