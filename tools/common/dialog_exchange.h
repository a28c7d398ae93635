// Members to controls and back: the dialog data exchange of the two
// programs. Texts are only set when they differ, so that writing the members
// on every paint redraws nothing that did not change.
#pragma once

#include <windows.h>

#include <cstddef>

namespace ks::tools {

bool read_check(HWND dialog, int id);
void write_check(HWND dialog, int id, bool checked);
void read_text(HWND dialog, int id, char* text, std::size_t capacity);
void write_text(HWND dialog, int id, const char* text);
void write_caption(HWND dialog, const char* text);

// The exchange of one member with one control, listed per dialog in its
// exchange order.
struct Exchange {
  enum class Kind { Check, Text } kind;
  int id;
  bool* check;
  char* text;
  std::size_t capacity;
};

enum class Direction { FromControls, ToControls };

template <std::size_t N>
void exchange(HWND dialog, const Exchange (&items)[N], Direction direction) {
  for (const Exchange& item : items) {
    if (item.kind == Exchange::Kind::Check) {
      if (direction == Direction::FromControls) {
        *item.check = read_check(dialog, item.id);
      } else {
        write_check(dialog, item.id, *item.check);
      }
    } else if (direction == Direction::FromControls) {
      read_text(dialog, item.id, item.text, item.capacity);
    } else {
      write_text(dialog, item.id, item.text);
    }
  }
}

}  // namespace ks::tools
