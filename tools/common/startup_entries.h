// The two places a program is started from at log-on: the start-up list of
// the [windows] profile section and the user's Startup folder.
#pragma once

#include <windows.h>

namespace ks::setup {

// Takes every entry that holds program off the start-up list and writes the
// list back, also when nothing was taken off. However long the list, it is
// read whole; a list too long to read whole is left as it is.
void remove_from_startup_list(const char* program);

// The path of the user's Startup folder, from the shell's folder table;
// false when the key or the value cannot be read.
bool read_startup_folder(char* folder, DWORD size);

}  // namespace ks::setup
