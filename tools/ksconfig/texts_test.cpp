/*
 * Guards the text table. A parameterized suite pins chosen entries byte for byte. One test walks
 * every number and language, checking each entry is non-null, non-empty and free of bytes that
 * betray a wrong encoding. Another checks the spaces that join pieces into status lines.
 */
#include "tools/ksconfig/texts.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ks::ksconfig {
namespace {

using tools::Language;

struct TextCase {
  int number;
  Language language;
  std::string_view expected;
};

class GivenTexts : public testing::TestWithParam<TextCase> {};

// Texts whose wording the package fixes, odd spellings and spacing included.
TEST_P(GivenTexts, AreKeptCharacterForCharacter) {
  EXPECT_EQ(text(GetParam().number, GetParam().language), GetParam().expected);
}

// A literal is split after a hex escape wherever a hex-digit letter follows, as in "\xBF" "Desea",
// so the letter is not read as part of the escape. The German and Italian text 24 end without a
// space, and the status line shows them that way.
INSTANTIATE_TEST_SUITE_P(
    Table, GivenTexts,
    testing::Values(TextCase{13, Language::English, "Driver not found.\nProgram aborted!"},
                    TextCase{18, Language::English, " address "},
                    TextCase{24, Language::English, "Device is connected to port "},
                    TextCase{24, Language::German, "Ger\xE4t ist an Port"},
                    TextCase{24, Language::Dutch, "Apparaat is niet aangesloten op poort "},
                    TextCase{24, Language::Italian, "Il dispositivo \xE8 collegato alla porta"},
                    TextCase{25, Language::Spanish, "pero no se encontr\xF3 ninguna unidad."},
                    TextCase{14, Language::Spanish, "\xBF" "Desea salir salvando la configuraci\xF3n actual?"},
                    TextCase{15, Language::German,
                             "Sie m\xFCssen den Computer neu starten damit die \xC4nderungen wirksam werden.\n"
                             "Wollen Sie den Computer jetzt neu starten?"},
                    TextCase{15, Language::Italian,
                             "\xC8 necessario riavviare il PC prima che le nuove impostazioni diventino effettive.\n"
                             "Si desidera riavviare il PC ora?"},
                    TextCase{33, Language::French, "Lecteur : "},
                    TextCase{34, Language::English, "Kestral Configuration"},
                    TextCase{43, Language::English, "Switch off EPP detectection"},
                    TextCase{45, Language::Dutch, "Automatische herkenning"},
                    TextCase{50, Language::English, "Fast EPP"},
                    TextCase{59, Language::English, "Slow EPP mode for already enable ports"},
                    TextCase{68, Language::Dutch, "een snelheid x"},
                    TextCase{69, Language::French, " 2x"},
                    TextCase{71, Language::French, "erreurs se produisent \xE0 l'\xE9" "criture de CD en mode Simple Vitesse."},
                    TextCase{73, Language::English, "Measurement transfer rate"}));

// Code page 1252 leaves five bytes undefined, and UTF-8 lead and trail bytes
// show up as "Ã" and a symbol: either means a text was typed in the wrong code.
bool plausible_code_page_1252(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) return false;
    // A C2h or C3h followed by a byte of 80h or more is how UTF-8 stores Latin-1 letters. A C2h or
    // C3h as the last byte passes. A genuine "Â" or "Ã" just before another high byte would also
    // be rejected.
    if ((byte == 0xC3 || byte == 0xC2) && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80) return false;
  }
  return true;
}

TEST(TextTable, EveryEntryIsAFilledCodePage1252Text) {
  // kTextCount and kLanguageCount bound the walk, and each failure message names the text number
  // and language.
  for (int number = 0; number < kTextCount; ++number) {
    for (int language = 0; language < tools::kLanguageCount; ++language) {
      const char* entry = text(number, static_cast<Language>(language));
      // ASSERT ends this test at the first null entry, so no string_view is ever built from a null
      // pointer.
      ASSERT_NE(entry, nullptr) << number << "/" << language;
      EXPECT_FALSE(std::string_view(entry).empty()) << number << "/" << language;
      EXPECT_TRUE(plausible_code_page_1252(entry)) << number << "/" << language;
    }
  }
}

// Pieces that the dialog runs into a neighbour need the English text's space
// at the same end in every language the table does not fix otherwise.
TEST(TextTable, PiecesKeepTheirJoiningSpaces) {
  // Texts 16, 17 and 33 start a line and have a field appended, so each needs a trailing space.
  // Text 18 sits between the mode name and the port, so it needs a space at both ends.
  for (const int number : {16, 17, 18, 33}) {
    for (int language = 0; language < tools::kLanguageCount; ++language) {
      const std::string_view entry = text(number, static_cast<Language>(language));
      EXPECT_EQ(entry.back(), ' ') << number << "/" << language;
      if (number == 18) {
        EXPECT_EQ(entry.front(), ' ') << language;
      }
    }
  }
}

}  // namespace
}  // namespace ks::ksconfig
