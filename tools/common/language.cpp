/*
 * Picks the text language from a Windows language identifier. It keeps only the low ten bits, the
 * primary language, and looks that up in a five-entry table. A primary language not in the table,
 * zero included, gives English.
 */
#include "tools/common/language.h"

namespace ks::tools {
namespace {

// For example, 0x0807 & 0x03FF = 0x07, which is German.
constexpr unsigned short kPrimaryLanguageMask = 0x03FF;

struct PrimaryLanguage {
  unsigned short primary;
  Language language;
};

constexpr PrimaryLanguage kTableLanguages[] = {
    {0x07, Language::German}, {0x13, Language::Dutch},   {0x0C, Language::French},
    {0x10, Language::Italian}, {0x0A, Language::Spanish},
};

}  // namespace

Language language_for(unsigned short language_id) {
  const unsigned short primary = language_id & kPrimaryLanguageMask;
  for (const PrimaryLanguage& entry : kTableLanguages) {
    if (entry.primary == primary) return entry.language;
  }
  return Language::English;
}

}  // namespace ks::tools
