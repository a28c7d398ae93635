#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kssim {
namespace {

sim::RipProgress at(std::uint32_t done, std::uint32_t total, sim::Nanoseconds elapsed) {
  return {done, total, 2048, elapsed};
}

TEST(Progress, RatesAreVirtualTimeLeftIsHost) {
  // 512 blocks of 2 KiB = 1024 KiB in half a virtual second.
  EXPECT_DOUBLE_EQ(virtual_kib_per_second(at(512, 1024, sim::kSecond / 2)), 2048.0);
  EXPECT_DOUBLE_EQ(virtual_kib_per_second(at(0, 1024, 0)), 0.0);
  // A quarter done in 3 host seconds: 9 to go.
  EXPECT_DOUBLE_EQ(host_seconds_left(at(256, 1024, sim::kSecond), 3.0), 9.0);
  EXPECT_DOUBLE_EQ(host_seconds_left(at(0, 1024, 0), 3.0), 0.0);
}

TEST(Progress, BarShowsPercentRateAndTimeLeft) {
  EXPECT_EQ(progress_bar(at(512, 1024, sim::kSecond / 2), 65.0),
            " 50% [###############...............]    2048 KiB/s virtual, 1:05 left");
  EXPECT_EQ(progress_bar(at(1024, 1024, sim::kSecond), 2.0),
            "100% [##############################]    2048 KiB/s virtual, 0:00 left");
}

TEST(Progress, PlainLinesComeOncePerTenth) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  ASSERT_NE(file, nullptr);
  ProgressPrinter printer(file.get(), false);
  // 33 requests of 32 blocks over 1050 blocks, as a small disc is read.
  constexpr std::uint32_t kTotal = 1050;
  for (std::uint32_t done = 32;; done += 32) {
    printer.show(at(std::min(done, kTotal), kTotal, done * sim::kMillisecond));
    if (done >= kTotal) break;
  }
  printer.finish();
  std::rewind(file.get());
  std::string text;
  for (int c; (c = std::fgetc(file.get())) != EOF;) text += static_cast<char>(c);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.substr(0, text.find('\n')), "rip:  12% (128 of 1050 blocks), 2000 KiB/s virtual");
  // One line as each tenth is passed: the percentages climb by about ten.
  std::vector<unsigned> percents;
  for (std::size_t at = 0; (at = text.find("rip: ", at)) != std::string::npos; at += 5) {
    percents.push_back(static_cast<unsigned>(std::stoul(text.substr(at + 5, 3))));
  }
  ASSERT_EQ(percents.size(), 10u) << text;
  for (unsigned i = 0; i < percents.size(); ++i) {
    EXPECT_GE(percents[i], 10 * (i + 1)) << text;
    EXPECT_LT(percents[i], 10 * (i + 1) + 4) << text;
  }
}

}  // namespace
}  // namespace kssim
