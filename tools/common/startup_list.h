// The log-on start-up list: the "run" entry of the [windows] profile section,
// program paths separated by ";". kssetup takes itself off it once done, and
// the uninstaller takes off whatever the package put there.
#pragma once

#include <cstddef>

namespace ks::setup {

// The start-up list is edited in place: list[0, size) without its NUL, in a
// buffer of at least size + 1 bytes. Every entry that holds the text program
// (case-sensitive) is removed: from the ";" before it (or the start of the
// list) to the end of its ".exe" file name (or, when the entry names no such
// file, to the next ";"). Returns the new size; the list stays NUL-terminated.
std::size_t remove_program_entries(char* list, std::size_t size, const char* program);

}  // namespace ks::setup
