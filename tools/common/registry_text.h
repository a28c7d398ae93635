// Text values of the registry as the setup programs read them: into a buffer
// of a fixed size, always NUL-terminated; a value that does not fit is not
// read at all (never cut short).
#pragma once

#include <windows.h>

namespace ks::setup {

// Reads value name of key into text (size bytes, NUL included); false when the
// value is missing or does not fit with its NUL.
bool read_text_value(HKEY key, const char* name, char* text, DWORD size);

// Opens path below root with full access; nullptr when it cannot be opened.
HKEY open_key(HKEY root, const char* path);

}  // namespace ks::setup
