// The adapter settings string: keywords in any order, read case-insensitively,
// and the token matcher and hex parser that read it (also used on the control
// command's signature and on drive names).
#pragma once

#include <cstdint>

namespace ksparide {

// find_token's answer when the token is absent, and its start value for
// "search the whole text".
constexpr std::uint8_t kTokenNotFound = 0xFF;
constexpr std::uint8_t kWholeText = 0xFF;

// Upper-cases text in place (a..z only), then looks for token (upper case).
// A token counts where it ends the text, is followed by a space, or ends in a
// colon; the position just after it is returned. With start other than
// kWholeText the token must begin exactly at start.
std::uint8_t find_token(char* text, const char* token, std::uint8_t start);

// Upper-cases text in place, then reads hex digits from position on; only the
// last four digits count. 0 when there is no digit.
std::uint16_t parse_hex(char* text, std::uint8_t position);

// The options before discovery: SLOW, SW, SFS, EPP-, the mode chain and P:.
// Expects the defaults of HwFindAdapter to be in place.
void read_settings(char* text);

// True when the text asks HwFindAdapter to report a failed discovery as
// "adapter not found" ("FA").
bool settings_want_not_found(char* text);

namespace token {
inline constexpr char slow[] = "SLOW";
inline constexpr char software_writes[] = "SW";
inline constexpr char search_slave[] = "SFS";
inline constexpr char no_epp_probe[] = "EPP-";
inline constexpr char ibm[] = "IBM";
inline constexpr char spp[] = "SPP";
inline constexpr char bidi[] = "BIDI";
inline constexpr char epp[] = "EPP";
inline constexpr char eppf[] = "EPPF";
inline constexpr char epp1[] = "EPP1";
inline constexpr char epp2[] = "EPP2";
inline constexpr char epp3[] = "EPP3";
inline constexpr char epp5[] = "EPP5";
inline constexpr char port[] = "P:";
inline constexpr char fail_absent[] = "FA";
}  // namespace token

}  // namespace ksparide
