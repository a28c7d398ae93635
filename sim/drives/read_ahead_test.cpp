#include "sim/drives/read_ahead.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

constexpr Nanoseconds kSectorTime = 100;

TEST(ReadAhead, FillsOneSectorPerSectorTimeUntilTheStopSector) {
  ReadAhead ring;
  ring.restart(10, 14, 1000, kSectorTime, 64);
  EXPECT_EQ(ring.ready_at(10), 1100u);
  EXPECT_EQ(ring.ready_at(13), 1400u);
  EXPECT_EQ(ring.ready_at(14), ReadAhead::kNever);
  const std::pair<Nanoseconds, std::uint32_t> progress[] = {
      {1099, 10}, {1100, 11}, {1350, 13}, {1400, 14}, {9000, 14}};
  for (const auto& [t, end] : progress) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ring.buffered_end(t), end);
  }
  EXPECT_EQ(ring.ready_at(12), 0u);  // already in
  // Moving the stop on lets a drive that stood still read on from then.
  ring.follow(10, 20, 10'000);
  EXPECT_EQ(ring.ready_at(14), 10'100u);
}

TEST(ReadAhead, AFullRingWaitsForTheHostAndReadsOnFromWhenItTakesSectors) {
  ReadAhead ring;
  ring.restart(0, 1000, 0, kSectorTime, 4);
  EXPECT_EQ(ring.buffered_end(10'000), 4u);
  EXPECT_EQ(ring.ready_at(4), ReadAhead::kNever);
  ring.follow(2, 10'000);  // the host took sectors 0 and 1
  EXPECT_EQ(ring.ready_at(4), 10'100u);
  EXPECT_EQ(ring.ready_at(5), 10'200u);
  EXPECT_EQ(ring.ready_at(6), ReadAhead::kNever);
  // Taking sectors while the drive still reads does not restart its timing.
  ring.follow(3, 10'150);
  EXPECT_EQ(ring.ready_at(6), 10'300u);
  EXPECT_EQ(ring.buffered_end(10'300), 7u);
}

TEST(ReadAhead, HoldsTheLastCapacitySectorsAndTheOneComingNext) {
  ReadAhead ring;
  ring.restart(0, 1000, 0, kSectorTime, 8);
  ring.follow(8, 1000);  // the host took the eight read so far
  ASSERT_EQ(ring.buffered_end(50'000), 16u);
  const std::pair<std::uint32_t, bool> cases[] = {{7, false}, {8, true}, {15, true}, {16, true}, {17, false}};
  for (const auto& [lba, held] : cases) {
    SCOPED_TRACE(lba);
    EXPECT_EQ(ring.holds(lba, 50'000), held);
  }
  ring.drop();
  EXPECT_FALSE(ring.holds(8, 50'000));
  EXPECT_EQ(ring.buffered_end(50'000), 0u);
  EXPECT_EQ(ring.ready_at(8), ReadAhead::kNever);
}

}  // namespace
}  // namespace sim
