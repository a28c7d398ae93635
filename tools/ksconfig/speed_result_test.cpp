/*
 * Checks the speed verdict: the step boundaries of speed_factor up to the largest rate, and the
 * exact two lines each language produces, where each second line joins three pieces with nothing
 * added between them.
 */
#include "tools/ksconfig/speed_result.h"

#include <gtest/gtest.h>

namespace ks::ksconfig {
namespace {

using tools::Language;

TEST(SpeedFactor, StepsAtEveryThreeHundredLessForty) {
  EXPECT_EQ(speed_factor(0), 0u);
  EXPECT_EQ(speed_factor(259), 0u);
  // 260 + 40 = 300 is the first rate that reaches one step, so 259 is the last rate that warns.
  EXPECT_EQ(speed_factor(260), 1u);
  EXPECT_EQ(speed_factor(559), 1u);
  EXPECT_EQ(speed_factor(560), 2u);
  EXPECT_EQ(speed_factor(1200), 4u);
  // 0xFFFFFFFF + 40 = 4294967335, and dividing by 300 truncates to 14316557; a 32-bit sum would
  // have wrapped to 39 and given 0.
  EXPECT_EQ(speed_factor(0xFFFFFFFF), 14316557u);
}

struct SpeedCase {
  std::uint32_t write_rate;
  Language language;
  const char* first;
  const char* second;
};

class SpeedResult : public testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedResult, RunsTheSentencePiecesTogether) {
  const SpeedLines lines = speed_result_lines(GetParam().write_rate, GetParam().language);
  // EXPECT_STREQ compares whole strings, so a trailing space, as in the English first line, has to
  // match too.
  EXPECT_STREQ(lines.first, GetParam().first);
  EXPECT_STREQ(lines.second, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SpeedResult,
    testing::Values(
        SpeedCase{560, Language::English, "It is possible to record CDs ", "at 2 speeds with your configuration."},
        SpeedCase{560, Language::German, "Mit Ihrer Konfiguration ist es m\xF6glich",
                  "mit 2-facher Geschwindigkeit CDs zu brennen."},
        SpeedCase{860, Language::Spanish, "Con su configuraci\xF3n puede grabar", "CDs a una velocidad 3 X."},
        SpeedCase{3100, Language::Dutch, "Met uw configuratie is het mogelijk met", "een snelheid x10 CD's te branden."},
        SpeedCase{259, Language::English, "Errors may occur when writing at ", "single-speed with your configuration."},
        SpeedCase{100, Language::Italian, "Questa configurazione pu\xF2 causare errori",
                  "anche con la scrittura a velocit\xE0 singola."}));

}  // namespace
}  // namespace ks::ksconfig
