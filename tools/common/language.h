// The language of the programs' texts, chosen once from the system's default
// language. The table index of each language is the order of the programs'
// text tables: English, German, Dutch, French, Italian, Spanish.
#pragma once

namespace ks::tools {

enum class Language : int { English = 0, German = 1, Dutch = 2, French = 3, Italian = 4, Spanish = 5 };
inline constexpr int kLanguageCount = 6;

// From a Windows language identifier (what GetSystemDefaultLangID answers):
// only its primary language counts, so Swiss German is German; every language
// without a table of its own gets English.
Language language_for(unsigned short language_id);

// Position of text `number` in a row-major table of kLanguageCount columns.
constexpr int table_index(int number, Language language) {
  return number * kLanguageCount + static_cast<int>(language);
}

}  // namespace ks::tools
