#include "tools/common/startup_list.h"

#include "tools/common/plain_text.h"

namespace ks::setup {
namespace {

constexpr char kSeparator = ';';
constexpr char kProgramExtension[] = ".exe";

std::size_t entry_start(const char* list, std::size_t occurrence) {
  for (std::size_t at = occurrence; at > 0; --at) {
    if (list[at - 1] == kSeparator) return at - 1;
  }
  return 0;
}

std::size_t next_separator(const char* list, std::size_t size, std::size_t from) {
  while (from < size && list[from] != kSeparator) ++from;
  return from;
}

// The entry ends after its program's file name. An entry whose name has no
// ".exe" ends at the next separator: the extension is never looked for in a
// later entry, which would take that entry off the list too.
std::size_t entry_end(const char* list, std::size_t size, std::size_t after_program) {
  const std::size_t separator = next_separator(list, size, after_program);
  const std::size_t extension = text::find(list, separator, kProgramExtension, after_program, true);
  return extension < separator ? extension + text::length(kProgramExtension) : separator;
}

}  // namespace

std::size_t remove_program_entries(char* list, std::size_t size, const char* program) {
  const std::size_t program_size = text::length(program);
  if (program_size == 0) return size;
  for (std::size_t occurrence = text::find(list, size, program); occurrence < size;
       occurrence = text::find(list, size, program)) {
    const std::size_t start = entry_start(list, occurrence);
    const std::size_t end = entry_end(list, size, occurrence + program_size);
    for (std::size_t from = end; from < size; ++from) list[start + from - end] = list[from];
    size -= end - start;
    list[size] = '\0';
  }
  return size;
}

}  // namespace ks::setup
