/*
 * Checks language_for against a list of identifiers. Several sub-languages of each tabled primary
 * language must map to that language, and untabled or neutral identifiers must map to English.
 */
#include "tools/common/language.h"

#include <gtest/gtest.h>

namespace ks::tools {
namespace {

// An identifier and the language expected for it.
struct LanguageCase {
  unsigned short language_id;
  Language expected;
};

class LanguageChoice : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageChoice, FollowsThePrimaryLanguageOnly) {
  EXPECT_EQ(language_for(GetParam().language_id), GetParam().expected);
}

// 0xFC07 & 0x03FF leaves 0x07, so even the highest sub-language bits are dropped. 0x0816 leaves
// 0x16, which is not in the table, so it gets English.
INSTANTIATE_TEST_SUITE_P(
    Systems, LanguageChoice,
    testing::Values(LanguageCase{0x0409, Language::English},   // US English
                    LanguageCase{0x0407, Language::German},    // German
                    LanguageCase{0x0807, Language::German},    // Swiss German
                    LanguageCase{0x0C07, Language::German},    // Austrian German
                    LanguageCase{0x0413, Language::Dutch},     // Dutch
                    LanguageCase{0x0813, Language::Dutch},     // Flemish
                    LanguageCase{0x040C, Language::French},    // French
                    LanguageCase{0x0C0C, Language::French},    // Canadian French
                    LanguageCase{0x0410, Language::Italian},   // Italian
                    LanguageCase{0x040A, Language::Spanish},   // Spanish, traditional sort
                    LanguageCase{0x0C0A, Language::Spanish},   // Spanish, modern sort
                    LanguageCase{0x0816, Language::English},   // Portuguese
                    LanguageCase{0x0411, Language::English},   // Japanese
                    LanguageCase{0x0000, Language::English},   // neutral
                    LanguageCase{0xFC07, Language::German}));  // any sub-language of German

}  // namespace
}  // namespace ks::tools
