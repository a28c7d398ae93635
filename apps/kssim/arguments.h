// Parsing of the disc commands' arguments and the hex dump they print.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kssim {

// A command block in hex: "28 00 00 00 00 10 00 00 01 00", "2800000000100000 0100"
// or one string; 1 to 16 bytes. Throws UsageError.
std::vector<std::uint8_t> parse_cdb(const std::vector<std::string>& words);

// A decimal number, or hex with 0x or an h suffix, up to max. Throws UsageError naming what.
std::uint32_t parse_number(const std::string& text, std::uint32_t max, const std::string& what);

// Sixteen bytes a row: "0000: 43 44 30 30 31 ...  CD001..."
std::string hex_dump(std::span<const std::uint8_t> bytes);

}  // namespace kssim
