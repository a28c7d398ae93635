// The adapter settings as the configuration program edits them: sixteen
// token flags and their text form, in the order of the token table (which is
// also the order of the tokens in a composed text). Tokens the driver knows
// but this table does not are dropped on parsing.
#pragma once

#include <cstddef>

namespace ks::tools {

inline constexpr int kTokenCount = 16;
// Registry texts are read into 256-byte buffers.
inline constexpr std::size_t kSettingsCapacity = 256;

// Flag indices, named by their token.
namespace token {
constexpr int kEppFast = 0;       // "EPPF"
constexpr int kEpp = 1;           // "EPP"
constexpr int kBidi = 2;          // "BIDI"
constexpr int kSpp = 3;           // "SPP"
constexpr int kIbm = 4;           // "IBM"
constexpr int kEpp1 = 5;          // "EPP1"
constexpr int kEpp2 = 6;          // "EPP2"
constexpr int kEpp3 = 7;          // "EPP3"
constexpr int kEpp5 = 8;          // "EPP5"
constexpr int kNoStatus = 9;      // "FA"
constexpr int kNoFastOption = 10; // "SW"
constexpr int kEppOff = 11;       // "EPP-"
constexpr int kPort378 = 12;      // "P:378"
constexpr int kPort278 = 13;      // "P:278"
constexpr int kPort3BC = 14;      // "P:3BC"
constexpr int kSlave = 15;        // "SFS"
constexpr int kFirstMode = kEppFast;
constexpr int kLastMode = kEpp5;
constexpr int kFirstPort = kPort378;
constexpr int kLastPort = kPort3BC;
}  // namespace token

// set_mode_flag / set_port_flag argument: no flag of the group, detect it.
inline constexpr int kAutomatic = 100;

const char* token_text(int index);

struct SettingsModel {
  unsigned char token_flags[kTokenCount] = {};
  char settings_text[kSettingsCapacity] = {};
};

// settings_text := the tokens of the set flags, in table order, one space apart.
void compose_settings(SettingsModel& model);
// token_flags := the known tokens of settings_text (any case, any spacing);
// then settings_text is recomposed from them.
void parse_settings(SettingsModel& model);
// Clears the mode flags (0 to 8) and sets `index` unless it is kAutomatic.
void set_mode_flag(SettingsModel& model, int index);
// Clears the port flags and sets flag 12 + `port` (0, 1, 2) unless kAutomatic.
void set_port_flag(SettingsModel& model, int port);

// OK's test whether anything changed: the texts compared without white space
// at either end and without regard to case.
bool settings_changed(const char* current, const char* initial);

}  // namespace ks::tools
