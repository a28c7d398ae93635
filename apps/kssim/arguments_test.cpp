/*
 * Table-driven checks of the argument parsers and the hex dump. Each case pairs an input with its
 * expected bytes or value, and an empty optional or the bad list marks input that must throw
 * UsageError.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include "machine_options.h"

namespace kssim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ParseCdb, AcceptsBytesSpacedOrRunTogether) {
  const struct {
    std::vector<std::string> words;
    Bytes cdb;
  } cases[] = {
      {{"12", "00", "00", "00", "24", "00"}, {0x12, 0, 0, 0, 0x24, 0}},
      {{"2800000000100000", "0100"}, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x01, 0}},
      {{"a8 0b  FF"}, {0xA8, 0x0B, 0xFF}},
      {{"00112233445566778899aabbccddeeff"}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                              0xCC, 0xDD, 0xEE, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cdb(c.words), c.cdb) << c.words.front();
}

TEST(ParseCdb, RejectsWhatIsNoCommandBlock) {
  // Each entry breaks a different rule: no digits at all, an odd digit count, a count that is odd
  // only in total, an 'x' that is not a hex digit, a non-hex letter, and 34 zeros, which make 17
  // bytes.
  const std::vector<std::vector<std::string>> bad{
      {""}, {"1"}, {"12", "0"}, {"0x12"}, {"12g0"}, {std::string(34, '0')},
  };
  for (const auto& words : bad) EXPECT_THROW(parse_cdb(words), UsageError) << words.front();
}

// The cases cover both hex spellings, the exact 32-bit limit and one past it, a value over a
// smaller max, and strings rejected by the digit rules: "-1" fails on its minus sign and
// "12345678901" on its eleven digits.
TEST(ParseNumber, DecimalOrHexWithinItsRange) {
  const struct {
    const char* text;
    std::uint32_t max;
    std::optional<std::uint32_t> value;  // nullopt: rejected
  } cases[] = {
      {"0", 10, 0},          {"16", 100, 16},          {"0x10", 100, 16},   {"10h", 100, 16},
      {"FFh", 255, 255},     {"4294967295", 0xFFFFFFFF, 0xFFFFFFFF},         {"4294967296", 0xFFFFFFFF, {}},
      {"65536", 65535, {}},  {"", 10, {}},             {"0x", 10, {}},      {"1a", 100, {}},
      {"-1", 100, {}},       {"12345678901", 0xFFFFFFFF, {}},
  };
  for (const auto& c : cases) {
    if (c.value) {
      EXPECT_EQ(parse_number(c.text, c.max, "N"), *c.value) << c.text;
    } else {
      EXPECT_THROW(parse_number(c.text, c.max, "N"), UsageError) << c.text;
    }
  }
}

TEST(HexDump, RowsOfSixteenWithOffsetsAndText) {
  Bytes bytes{'C', 'D', '0', '0', '1', 0x00, 0xFF};
  // Resizing to 18 fills the tail with 'A'. The dump then holds one full row and a two-byte second
  // row, whose hex area is padded out to the text column.
  bytes.resize(18, 0x41);
  EXPECT_EQ(hex_dump(bytes),
            "0000: 43 44 30 30 31 00 FF 41 41 41 41 41 41 41 41 41  CD001..AAAAAAAAA\n"
            "0010: 41 41                                            AA\n");
  // Empty input produces no rows at all.
  EXPECT_EQ(hex_dump({}), "");
}

}  // namespace
}  // namespace kssim
