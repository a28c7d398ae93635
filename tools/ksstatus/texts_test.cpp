/*
 * Checks that every number and language has a non-empty text, that sample entries match byte for
 * byte, and that title strings keep their exact spacing and escaped bytes.
 */
#include "tools/ksstatus/texts.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ks::ksstatus {
namespace {

using tools::Language;

// ASSERT stops at the first null entry, because building a string_view from it would be undefined.
TEST(TextTable, IsFilledInEveryLanguage) {
  for (int number = 0; number < kTextCount; ++number) {
    for (int language = 0; language < tools::kLanguageCount; ++language) {
      const char* entry = text(number, static_cast<Language>(language));
      ASSERT_NE(entry, nullptr);
      EXPECT_FALSE(std::string_view(entry).empty()) << number << "/" << language;
    }
  }
}

struct TextCase {
  int number;
  Language language;
  std::string_view expected;
};

class GivenTexts : public testing::TestWithParam<TextCase> {};

// Comparing as string_view checks every byte, including the code page 1252 escapes.
TEST_P(GivenTexts, AreKeptCharacterForCharacter) {
  EXPECT_EQ(text(GetParam().number, GetParam().language), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GivenTexts,
    testing::Values(TextCase{0, Language::English, "While loading the Kestral device driver following error occured:"},
                    TextCase{2, Language::German, "Daten\xFC" "bertragung \xFC" "ber den Parallelport nicht m\xF6glich!"},
                    TextCase{4, Language::Spanish, "Error indefinido"},
                    TextCase{6, Language::German, "Dieses Window beim n\xE4" "chsten Start nicht mehr zeigen!"}));

// The trailing space in the Dutch caption and the double space in the Italian version line are
// expected exactly.
TEST(Titles, KeepTheirSpacingAndAccents) {
  EXPECT_STREQ(titles(Language::Dutch).caption, "Kestral Statusmededeling ");
  EXPECT_STREQ(titles(Language::Italian).about_version, "Kestral Status Message Versione  1.2");
  EXPECT_STREQ(titles(Language::Spanish).caption, "Mensaje de estado Kestral");
  EXPECT_STREQ(titles(Language::Spanish).about_caption, "Acerca de Mensaje de estado Kestral");
  EXPECT_STREQ(titles(Language::German).about_menu, "\xDC" "ber Kestral Status Meldung ...");
}

}  // namespace
}  // namespace ks::ksstatus
