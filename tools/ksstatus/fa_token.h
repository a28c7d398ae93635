// The check box of the status message: "don't show this window next time"
// is the token FA in the adapter settings.
#pragma once

#include <cstddef>

namespace ks::ksstatus {

// Room for a 255-character stored value and the " FA" that may be appended.
inline constexpr std::size_t kEditedCapacity = 260;

// Checked: FA is appended (a space first) unless "FA" occurs anywhere.
// Unchecked: the first "FA" and the character after it (the separating
// space) are removed; an "FA" at the very end loses only itself.
// Case-sensitive substring search, as the stored value is matched.
void edit_fa_token(const char* settings, bool dont_show, char (&edited)[kEditedCapacity]);

}  // namespace ks::ksstatus
