/*
 * Converts between the settings text and SettingsModel's sixteen token flags. parse_settings trims
 * and upper-cases the text, then sets the flag of each separated word that equals a table token.
 * It recomposes the text from the flags, so only known tokens remain, in table order.
 * set_mode_flag and set_port_flag clear their group before setting one flag. settings_changed
 * compares two texts after the same trimming and upper-casing.
 */
#include "tools/common/settings_flags.h"

#include "tools/common/plain_text.h"
#include "tools/common/text_builder.h"

namespace ks::tools {
namespace {

// The position of each token is its flag index and its place in a composed text. The list order is
// also the order in which compose_settings writes the tokens.
constexpr const char* kTokens[kTokenCount] = {"EPPF", "EPP",  "BIDI",  "SPP",   "IBM",   "EPP1", "EPP2", "EPP3",
                                              "EPP5", "FA",   "SW",    "EPP-",  "P:378", "P:278", "P:3BC", "SFS"};

// Characters from 21h to 7Fh make up tokens; everything else separates them.
bool token_character(char c) {
  const auto code = static_cast<unsigned char>(c);
  // Space, control characters and every byte from 80h up separate tokens, so "EPP\xA0SW" holds
  // two.
  return code > 0x20 && code < 0x80;
}

// Space and the characters from tab to carriage return.
bool white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True only for a whole match: for the word "EPPX" against "EPP", token[3] is the NUL and the
// match fails.
bool token_equals(const char* begin, std::size_t length, const char* token) {
  std::size_t i = 0;
  for (; i < length; ++i) {
    if (token[i] == '\0' || token[i] != begin[i]) return false;
  }
  return token[i] == '\0';
}

// The text without white space at either end, upper case, into `out`.
void normalise(const char* text, char (&out)[kSettingsCapacity]) {
  while (white_space(*text)) ++text;
  std::size_t length = 0;
  // At most 255 characters are kept, leaving room for the NUL; longer text is cut there.
  while (text[length] != '\0' && length + 1 < kSettingsCapacity) {
    out[length] = upper(text[length]);
    ++length;
  }
  while (length > 0 && white_space(out[length - 1])) --length;
  out[length] = '\0';
}

void clear_flags(SettingsModel& model, int first, int last) {
  for (int i = first; i <= last; ++i) model.token_flags[i] = 0;
}

}  // namespace

const char* token_text(int index) { return kTokens[index]; }

void compose_settings(SettingsModel& model) {
  TextBuilder<kSettingsCapacity> text;
  for (int i = 0; i < kTokenCount; ++i) {
    if (model.token_flags[i] == 0) continue;
    // A space goes only between tokens, so no flags give an empty text.
    if (text.size() != 0) text.append(" ");
    text.append(kTokens[i]);
  }
  copy_text(model.settings_text, kSettingsCapacity, text.c_str());
}

void parse_settings(SettingsModel& model) {
  char text[kSettingsCapacity];
  normalise(model.settings_text, text);
  // All flags are cleared first, so a token missing from the text ends with its flag clear.
  clear_flags(model, 0, kTokenCount - 1);
  for (std::size_t at = 0; text[at] != '\0';) {
    if (!token_character(text[at])) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    while (token_character(text[at + length])) ++length;
    for (int i = 0; i < kTokenCount; ++i) {
      // A repeated token only sets the same flag again, so "EPP EPP EPP" gives one flag.
      if (token_equals(text + at, length, kTokens[i])) model.token_flags[i] = 1;
    }
    at += length;
  }
  compose_settings(model);
}

void set_mode_flag(SettingsModel& model, int index) {
  clear_flags(model, token::kFirstMode, token::kLastMode);
  // With kAutomatic (100) the mode group is left with no flag set.
  if (index != kAutomatic) model.token_flags[index] = 1;
}

void set_port_flag(SettingsModel& model, int port) {
  clear_flags(model, token::kFirstPort, token::kLastPort);
  // Port 0, 1 and 2 set flags 12, 13 and 14.
  if (port != kAutomatic) model.token_flags[token::kFirstPort + port] = 1;
}

bool settings_changed(const char* current, const char* initial) {
  char a[kSettingsCapacity];
  char b[kSettingsCapacity];
  normalise(current, a);
  normalise(initial, b);
  // Inner spacing still counts after normalising: "EPP SW" and "EPP  SW" differ.
  return !text::same(a, b);
}

}  // namespace ks::tools
