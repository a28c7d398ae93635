/*
 * Tests the driver identity scan and the rate measurement against a scripted ASPI layer. FakeAspi
 * sets how many host adapters the inquiry reports and how each one answers, and fake_send fills
 * the request blocks to match. A clock that advances a quarter second per reading lets timeouts
 * pass without real waiting. Requests left pending are recorded and ended by the fixture's
 * destructor, because the request blocks outlive each test case.
 */
#include "tools/common/driver_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/common/aspi32.h"

namespace ks::tools {
namespace {

// How a host adapter answers the control command.
enum class Answer { Driver, ForeignDriver, OtherData, Never };

// `count` is the HA_Count the inquiry reports, `adapters` is indexed by host adapter id, and
// `tried` records each id asked for its identity, in order.
struct FakeAspi {
  std::uint8_t count = 0;
  std::vector<Answer> adapters;
  std::vector<int> tried;
  std::uint32_t rates[2] = {900, 560};
  bool measure_completes = true;
  unsigned long ticks = 0;  // the clock advances a quarter second per reading
  std::vector<aspi::SRB_ExecSCSICmd*> unanswered;  // ended by the fixture, as the layer would at last
};

FakeAspi* g_fake = nullptr;

void fill_identity(std::uint8_t* buffer, std::uint8_t flags) {
  std::memset(buffer, 0, kIdentitySize);
  std::memcpy(buffer, "KESTRAL", 8);
  buffer[identity::kFlags] = flags;
  buffer[identity::kStatus] = 3;
}

// Checks that every control command has opcode 77h, the signature and a 10-byte CDB. A CDB byte 9
// of 77h marks the measurement; any other value is taken as the identity request.
unsigned long fake_send(void* request) {
  auto* header = static_cast<aspi::SRB_Header*>(request);
  if (header->SRB_Cmd == aspi::SC_HA_INQUIRY) {
    static_cast<aspi::SRB_HAInquiry*>(request)->HA_Count = g_fake->count;
    header->SRB_Status = aspi::SS_COMP;
    return aspi::SS_COMP;
  }
  auto* exec = static_cast<aspi::SRB_ExecSCSICmd*>(request);
  EXPECT_EQ(exec->CDBByte[0], 0x77);
  EXPECT_EQ(std::memcmp(exec->CDBByte + 1, "KESTRAL", 8), 0);
  EXPECT_EQ(exec->SRB_CDBLen, 10);
  if (exec->CDBByte[9] == 0x77) {
    EXPECT_EQ(exec->SRB_BufLen, 8u);
    if (!g_fake->measure_completes) {
      g_fake->unanswered.push_back(exec);
      return aspi::SS_PENDING;
    }
    std::memcpy(exec->SRB_BufPointer, g_fake->rates, 8);
    exec->SRB_Status = aspi::SS_COMP;
    return aspi::SS_COMP;
  }
  EXPECT_EQ(exec->SRB_BufLen, kIdentitySize);
  g_fake->tried.push_back(exec->SRB_HaId);
  switch (g_fake->adapters.at(exec->SRB_HaId)) {
    case Answer::Driver:
      // 0x81 leaves bit 40h clear, while 0xC0 below sets it, the bit ksconfig refuses.
      fill_identity(exec->SRB_BufPointer, 0x81);
      break;
    case Answer::ForeignDriver:
      fill_identity(exec->SRB_BufPointer, 0xC0);
      break;
    case Answer::OtherData:
      // Only 7 bytes, one letter in the wrong case, so the signature comparison fails.
      std::memcpy(exec->SRB_BufPointer, "Kestral", 7);  // one letter's case differs
      break;
    case Answer::Never:
      // Left SS_PENDING, so the scan times out and the block stays busy until the fixture aborts
      // it.
      g_fake->unanswered.push_back(exec);
      return aspi::SS_PENDING;
  }
  exec->SRB_Status = aspi::SS_COMP;
  return aspi::SS_COMP;
}

// Four readings per clock second, so a 3-second wait takes about 12 readings.
unsigned long fake_seconds() { return g_fake->ticks++ / 4; }
void no_pause() {}

constexpr AspiAccess kFakeAspi{fake_send, fake_seconds, no_pause};

class DriverQuery : public testing::Test {
 protected:
  DriverQuery() { g_fake = &fake; }
  // The blocks live as long as the program: what a case left outstanding is
  // completed before the next case, or that one would find them still busy.
  ~DriverQuery() override {
    // Aborting ends each pending request, so the next case's scan does not skip that adapter or
    // the measurement block as still busy.
    for (aspi::SRB_ExecSCSICmd* request : fake.unanswered) request->SRB_Status = aspi::SS_ABORTED;
    g_fake = nullptr;
  }

  bool query(ForeignFlag foreign = ForeignFlag::Refuse) {
    return query_driver_identity(kFakeAspi, identity, foreign, host_adapter);
  }

  FakeAspi fake;
  std::uint8_t identity[kIdentitySize] = {};
  // 99 is no valid result, so the tests can see that the query sets it, to 0 when nothing
  // answered.
  std::uint8_t host_adapter = 99;
};

TEST_F(DriverQuery, NoHostAdapterTriesNothing) {
  fake.count = 0;
  EXPECT_FALSE(query());
  EXPECT_TRUE(fake.tried.empty());
  EXPECT_EQ(host_adapter, 0);
}

TEST_F(DriverQuery, EightHostAdaptersAreTooManyToTry) {
  // Eight is more than the seven adapters the scan tries, so none is asked.
  fake.count = 8;
  fake.adapters.assign(8, Answer::Driver);
  EXPECT_FALSE(query());
  EXPECT_TRUE(fake.tried.empty());
}

TEST_F(DriverQuery, FindsTheDriverBehindOtherAdapters) {
  fake.count = 3;
  // Adapter 0 fails the signature, 1 times out and 2 answers; all three are tried in order.
  fake.adapters = {Answer::OtherData, Answer::Never, Answer::Driver};
  ASSERT_TRUE(query());
  EXPECT_EQ(fake.tried, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(host_adapter, 2);
  EXPECT_EQ(std::memcmp(identity, "KESTRAL", 8), 0);
  EXPECT_EQ(identity[identity::kFlags], 0x81);
}

TEST_F(DriverQuery, AnAdapterThatNeverAnswersIsNotJudgedByAnEarlierAnswer) {
  fake.count = 1;
  fake.adapters = {Answer::Driver};
  ASSERT_TRUE(query());
  // The scan clears the buffer before each send, so the earlier accepted bytes cannot make the
  // silent adapter pass, even for the asker that accepts anything signed.
  fake.adapters = {Answer::Never};
  EXPECT_FALSE(query(ForeignFlag::Accept));
}

TEST_F(DriverQuery, TheForeignFlagSplitsTheTwoPrograms) {
  fake.count = 1;
  fake.adapters = {Answer::ForeignDriver};
  EXPECT_FALSE(query(ForeignFlag::Refuse));
  EXPECT_TRUE(query(ForeignFlag::Accept));
  EXPECT_EQ(host_adapter, 0);
}

TEST_F(DriverQuery, WaitsAboutThreeSecondsForASilentAdapter) {
  fake.count = 1;
  fake.adapters = {Answer::Never};
  EXPECT_FALSE(query());
  // The wait must end between 3 and 4 clock seconds.
  EXPECT_GE(fake.ticks / 4, kIdentityWaitSeconds);
  EXPECT_LE(fake.ticks / 4, kIdentityWaitSeconds + 1);
}

TEST_F(DriverQuery, MeasurementGivesBothRates) {
  std::uint32_t words[2] = {7, 7};
  EXPECT_TRUE(measure_transfer_rate(kFakeAspi, 2, words));
  EXPECT_EQ(words[0], 900u);
  EXPECT_EQ(words[1], 560u);
}

TEST_F(DriverQuery, MeasurementWithoutAWriteRateFails) {
  // A non-zero read rate alone is no success.
  fake.rates[1] = 0;
  fake.rates[0] = 1200;
  std::uint32_t words[2] = {};
  EXPECT_FALSE(measure_transfer_rate(kFakeAspi, 0, words));
}

TEST_F(DriverQuery, MeasurementGivesUpAfterTenSeconds) {
  fake.measure_completes = false;
  std::uint32_t words[2] = {7, 7};
  EXPECT_FALSE(measure_transfer_rate(kFakeAspi, 0, words));
  // A request that never completes leaves zeros in both words, not the 7s they held before.
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_GE(fake.ticks / 4, kMeasureWaitSeconds);
}

}  // namespace
}  // namespace ks::tools
