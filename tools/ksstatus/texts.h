// The user-interface texts of ksstatus in six languages: the message
// dialog's table, and the title and About texts of each language.
#pragma once

#include "tools/common/language.h"

namespace ks::ksstatus {

inline constexpr int kTextCount = 7;

namespace text_number {
constexpr int kHeading = 0;
constexpr int kStatusTexts = 1;  // 1 to 3: driver status 1 to 3; 4: any other
constexpr int kUndefinedStatus = 4;
constexpr int kAdvice = 5;
constexpr int kDontShow = 6;
}  // namespace text_number

// Text `number` (0 to 6) in `language`, in Windows code page 1252.
const char* text(int number, tools::Language language);

struct Titles {
  const char* caption;
  const char* about_menu;
  const char* about_caption;
  const char* about_version;
};

const Titles& titles(tools::Language language);

}  // namespace ks::ksstatus
