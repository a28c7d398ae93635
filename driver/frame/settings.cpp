/*
 * Reads the driver's argument string into adapter settings: flag keywords, a forced transfer mode
 * and a printer port base. Every lookup goes through find_token or parse_hex, and each of these
 * upper-cases the caller's text in place first. So the tokens are matched against upper-case text,
 * and the string is left changed. read_settings checks the flags, then the mode chain, then the
 * port; settings_want_not_found is a separate query.
 */
#include "driver/frame/settings.h"

#include <array>
#include <cstddef>

#include "driver/frame/adapter_state.h"
#include "driver/transport/transport.h"

namespace ksparide {
namespace {

constexpr char kSpace = ' ';
constexpr char kColon = ':';
constexpr char kLowerFirst = 'a';
constexpr char kLowerLast = 'z';
// XOR with 0x20 maps 'a'..'z' onto 'A'..'Z', and upper_case applies it only inside that range.
constexpr char kCaseBit = 0x20;
// Positions travel in 8 bits and 255 means "absent", so a token is usable
// only when it ends before position 255.
constexpr std::size_t kLastPosition = 254;

constexpr std::uint8_t kIbmPortMode = 0xFF;
constexpr std::uint16_t kNoEppProbe = 0x8000;
constexpr std::uint16_t kPortOverride = 0xFFFF;
constexpr unsigned kHexRadix = 16;
constexpr unsigned kDecimalDigits = 10;

// Upper-cases in place; returns the text's length.
std::size_t upper_case(char* text) {
  std::size_t length = 0;
  for (; text[length] != 0; ++length) {
    if (text[length] >= kLowerFirst && text[length] <= kLowerLast) text[length] = static_cast<char>(text[length] ^ kCaseBit);
  }
  return length;
}

std::size_t token_length(const char* token) {
  std::size_t length = 0;
  while (token[length] != 0) ++length;
  return length;
}

std::uint8_t position_of(std::size_t position) {
  // A token ending at position 255 or later is reported absent: one ending at 300, for example, is
  // not found even though it matched.
  return position <= kLastPosition ? static_cast<std::uint8_t>(position) : kTokenNotFound;
}

// What follows a whole token decides whether it counts.
bool token_ends_here(const char* text, std::size_t after, const char* token, std::size_t length) {
  // A token whose last character is a colon counts whatever follows it; any other token must be
  // followed by a space or the end of the text.
  return text[after] == 0 || text[after] == kSpace || token[length - 1] == kColon;
}

std::uint8_t find_at(const char* text, std::size_t text_length, const char* token, std::size_t start) {
  const std::size_t length = token_length(token);
  // Checks that the token fits before comparing: text of 5 characters, start 3 and a 3-character
  // token leave 2, so the answer is not found. On a match the result is the position just past the
  // token.
  if (start > text_length || text_length - start < length) return kTokenNotFound;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[start + i] != token[i]) return kTokenNotFound;
  }
  return token_ends_here(text, start + length, token, length) ? position_of(start + length) : kTokenNotFound;
}

// Scans forward for the token's first character, compares the rest, and on a
// rejected match carries on from where the comparison stopped: there is no
// other backtracking, so a token is found at the tail of a longer word.
std::uint8_t find_anywhere(const char* text, const char* token) {
  const std::size_t length = token_length(token);
  std::size_t position = 0;
  for (;;) {
    while (text[position] != 0 && text[position] != token[0]) ++position;
    if (text[position] == 0) return kTokenNotFound;
    std::size_t matched = 1;
    std::size_t after = position + 1;
    while (matched < length && text[after] != 0 && text[after] == token[matched]) {
      ++matched;
      ++after;
    }
    if (matched == length) {
      if (token_ends_here(text, after, token, length)) return position_of(after);
    } else if (text[after] == 0) {
      return kTokenNotFound;
    }
    // Resumes at the first character that did not compare equal. For example "EPP" in "XEPPF"
    // matches at 1, is rejected because 'F' follows, and the scan goes on from 4.
    position = after;
  }
}

std::int8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::int8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::int8_t>(c - 'A' + kDecimalDigits);
  return -1;
}

// Searches the whole text and, as a side effect, upper-cases it.
bool present(char* text, const char* keyword) { return find_token(text, keyword, kWholeText) != kTokenNotFound; }

struct ModeKeyword {
  const char* keyword;
  std::uint16_t epp_option;
  TransferMode mode;
};

// The forcing keywords after "IBM", in the order they are tried; the first
// present wins.
constexpr std::array<ModeKeyword, 8> kModeChain{{
    {token::spp, 0x00, TransferMode::spp},
    {token::bidi, 0x00, TransferMode::bidi},
    {token::epp, 0x10, TransferMode::epp},
    {token::eppf, 0x01, TransferMode::eppf},
    {token::epp1, 0x02, TransferMode::epp1},
    {token::epp2, 0x04, TransferMode::epp2},
    {token::epp3, 0x08, TransferMode::epp3},
    {token::epp5, 0x20, TransferMode::epp5},
}};

void read_mode_chain(char* text) {
  // IBM overrides all the forcing keywords: it sets only the port mode and leaves the transfer
  // mode as it was.
  if (present(text, token::ibm)) {
    adapter.ibm_port_mode = kIbmPortMode;
    return;
  }
  for (const ModeKeyword& entry : kModeChain) {
    if (!present(text, entry.keyword)) continue;
    // ORs into epp_options, so a value that read_settings assigned earlier for token::no_epp_probe
    // is kept alongside the mode's bit.
    adapter.epp_options |= entry.epp_option;
    set_transfer_mode(static_cast<std::uint8_t>(entry.mode));
    return;
  }
}

bool is_standard_port(std::uint16_t port) { return port == kPort378 || port == kPort278 || port == kPort3BC; }

void read_port(char* text) {
  const std::uint8_t after = find_token(text, token::port, kWholeText);
  if (after == kTokenNotFound) return;
  // Reads the hex digits right after the token, for example "378" gives 0x378. Any value other
  // than the three standard bases leaves the port unchanged.
  const std::uint16_t port = parse_hex(text, after);
  if (!is_standard_port(port)) return;
  adapter.port_override = kPortOverride;
  set_port_base(port);
}

}  // namespace

std::uint8_t find_token(char* text, const char* token, std::uint8_t start) {
  const std::size_t text_length = upper_case(text);
  if (token[0] == 0) return kTokenNotFound;
  // kWholeText searches anywhere in the text; any other start requires the token exactly at that
  // position.
  return start == kWholeText ? find_anywhere(text, token) : find_at(text, text_length, token, start);
}

std::uint16_t parse_hex(char* text, std::uint8_t position) {
  const std::size_t length = upper_case(text);
  // There are no digits past the end of the text, so the result is 0.
  if (position > length) return 0;
  std::uint16_t value = 0;
  // Stops at the first character that is not a hex digit. The 16-bit cast keeps only the last four
  // digits: "12345" gives 0x2345.
  for (std::size_t i = position; hex_digit(text[i]) >= 0; ++i) {
    value = static_cast<std::uint16_t>(value * kHexRadix + static_cast<unsigned>(hex_digit(text[i])));
  }
  return value;
}

void read_settings(char* text) {
  // The order of these calls matters for epp_options, which the no-probe check assigns before
  // read_mode_chain ORs a mode's bit onto it.
  if (present(text, token::slow)) adapter.fast_transfer = 0;
  if (present(text, token::software_writes)) adapter.software_writes = 1;
  if (present(text, token::search_slave)) adapter.search_slave = 1;
  if (present(text, token::no_epp_probe)) adapter.epp_options = kNoEppProbe;
  read_mode_chain(text);
  read_port(text);
}

// Like every other lookup, this upper-cases the text.
bool settings_want_not_found(char* text) { return present(text, token::fail_absent); }

}  // namespace ksparide
