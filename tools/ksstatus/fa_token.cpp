/*
 * Computes the adapter settings text after the status dialog's check box changes. It finds the
 * first "FA", then appends one, keeps the text or cuts the token out. The result is built in a
 * TextBuilder before being copied into the caller's fixed buffer.
 */
#include "tools/ksstatus/fa_token.h"

#include "tools/common/plain_text.h"
#include "tools/common/text_builder.h"

namespace ks::ksstatus {
namespace {

constexpr char kToken[] = "FA";
constexpr std::size_t kTokenLength = sizeof kToken - 1;

// Position of the first "FA", or -1.
long find_token(const char* settings) {
  const std::size_t size = text::length(settings);
  const std::size_t at = text::find(settings, size, kToken);
  return at == size ? -1 : static_cast<long>(at);
}

}  // namespace

void edit_fa_token(const char* settings, bool dont_show, char (&edited)[kEditedCapacity]) {
  tools::TextBuilder<kEditedCapacity> text;
  const long at = find_token(settings);
  if (dont_show) {
    text.append(settings);
    if (at < 0) text.append(" ").append(kToken);
  } else if (at < 0) {
    text.append(settings);
  } else {
    char before[kEditedCapacity];
    // Copies the at characters before the token plus room for the NUL; for "EPP FA SW" at is 4, so
    // before is "EPP " and the result is "EPP SW".
    tools::copy_text(before, static_cast<std::size_t>(at) + 1 <= kEditedCapacity ? static_cast<std::size_t>(at) + 1
                                                                                : kEditedCapacity,
                     settings);
    text.append(before);
    const char* after = settings + at + kTokenLength;
    // The token and the one character after it, unless the token ends the text.
    if (*after != '\0') ++after;
    text.append(after);
  }
  tools::copy_text(edited, kEditedCapacity, text.c_str());
}

}  // namespace ks::ksstatus
