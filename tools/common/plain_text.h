// NUL-terminated text as the setup programs handle it: they link no C
// runtime, and the system's own lstrcmpA compares by locale rules (it skips
// hyphens), where registry names and values must match byte for byte.
#pragma once

#include <cstddef>

namespace ks::text {

constexpr std::size_t length(const char* text) {
  std::size_t count = 0;
  while (text[count] != '\0') ++count;
  return count;
}

// Exact, case-sensitive equality.
constexpr bool same(const char* left, const char* right) {
  while (*left != '\0' && *left == *right) {
    ++left;
    ++right;
  }
  return *left == *right;
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of the first occurrence of pattern in text[from, size), or size
// when there is none. Case-sensitive unless fold_case.
constexpr std::size_t find(const char* text, std::size_t size, const char* pattern, std::size_t from = 0,
                           bool fold_case = false) {
  const std::size_t pattern_size = length(pattern);
  if (pattern_size > size) return size;
  for (std::size_t at = from; at + pattern_size <= size; ++at) {
    std::size_t matched = 0;
    while (matched < pattern_size &&
           (fold_case ? lower(text[at + matched]) == lower(pattern[matched]) : text[at + matched] == pattern[matched])) {
      ++matched;
    }
    if (matched == pattern_size) return at;
  }
  return size;
}

// Writes directory, "\" and name into out (size bytes with the NUL); false,
// with out left empty, when the path would not fit.
constexpr bool join_path(char* out, std::size_t size, const char* directory, const char* name) {
  const std::size_t directory_size = length(directory);
  const std::size_t name_size = length(name);
  if (size == 0) return false;
  out[0] = '\0';
  if (directory_size + 1 + name_size + 1 > size) return false;
  for (std::size_t i = 0; i < directory_size; ++i) out[i] = directory[i];
  out[directory_size] = '\\';
  for (std::size_t i = 0; i < name_size; ++i) out[directory_size + 1 + i] = name[i];
  out[directory_size + 1 + name_size] = '\0';
  return true;
}

}  // namespace ks::text
