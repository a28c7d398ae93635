/*
 * Turns command-line text into command-block bytes and bounded numbers, and turns bytes back into
 * text. parse_cdb and parse_number both check characters with hex_digit and report bad input by
 * throwing UsageError. hex_dump formats a buffer as rows of sixteen bytes, each row with a hex
 * offset and a printable-character column.
 */
#include "arguments.h"

#include <cctype>
#include <cstdio>

#include "machine_options.h"

namespace kssim {
namespace {

constexpr std::size_t kMaxCdbBytes = 16;
constexpr std::size_t kDumpRow = 16;

// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character; callers
// treat -1 as rejection.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Gathers the hex digits of all words and skips whitespace, so "28 00" and "2800" give the same
// bytes. It then pairs the digits high nibble first, so "a8" becomes 0xA8.
std::vector<std::uint8_t> parse_cdb(const std::vector<std::string>& words) {
  std::string digits;
  for (const std::string& word : words) {
    for (const char c : word) {
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      if (hex_digit(c) < 0) throw UsageError("command block \"" + word + "\": '" + std::string(1, c) + "' is not a hex digit");
      digits += c;
    }
  }
  if (digits.empty()) throw UsageError("the command block is empty");
  if (digits.size() % 2 != 0) throw UsageError("the command block has an odd number of hex digits");
  // The limit is checked on half the digit count: 34 digits make 17 bytes and are rejected.
  if (digits.size() / 2 > kMaxCdbBytes) throw UsageError("the command block is longer than 16 bytes");
  std::vector<std::uint8_t> cdb;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    cdb.push_back(static_cast<std::uint8_t>(hex_digit(digits[i]) << 4 | hex_digit(digits[i + 1])));
  }
  return cdb;
}

std::uint32_t parse_number(const std::string& text, std::uint32_t max, const std::string& what) {
  std::string digits = text;
  int base = 10;
  // A 0x prefix or an h suffix is stripped before parsing, so "0x10" and "10h" both parse the
  // digits "10" in base 16 and give 16.
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.erase(0, 2);
    base = 16;
  } else if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) {
    digits.pop_back();
    base = 16;
  }
  // At most ten digits keeps the 64-bit accumulator from overflowing. Ten hex digits stay below
  // 2^40, and ten decimal digits stay below 10^10.
  if (digits.empty() || digits.size() > 10) throw UsageError(what + " \"" + text + "\" is not a number");
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = hex_digit(c);
    // hex_digit also accepts a to f, so in base 10 any digit of 10 or more is rejected here; "1a"
    // fails.
    if (digit < 0 || digit >= base) throw UsageError(what + " \"" + text + "\" is not a number");
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  // The comparison is done in 64 bits before narrowing, so "4294967296" is rejected when max is
  // 0xFFFFFFFF instead of wrapping to 0.
  if (value > max) throw UsageError(what + " \"" + text + "\" is too large (at most " + std::to_string(max) + ")");
  return static_cast<std::uint32_t>(value);
}

std::string hex_dump(std::span<const std::uint8_t> bytes) {
  std::string text;
  char cell[24];
  for (std::size_t row = 0; row < bytes.size(); row += kDumpRow) {
    std::snprintf(cell, sizeof cell, "%04zX:", row);
    text += cell;
    std::string printable;
    // Each row always takes sixteen cells. A short last row gets three spaces per missing byte,
    // which keeps its text column aligned with full rows.
    for (std::size_t i = row; i < row + kDumpRow; ++i) {
      if (i < bytes.size()) {
        std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
        text += cell;
        printable += std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
      } else {
        text += "   ";
      }
    }
    text += "  " + printable + "\n";
  }
  return text;
}

}  // namespace kssim
