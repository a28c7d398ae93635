// How the bench tools write window texts on their console and how the tests
// expect them: printable ASCII as it is, every other byte (and the backslash)
// as \xHH, so code page 1252 texts pass through Wine's console unchanged.
// Shared by the Windows-side tools and the host-side tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ks::bench {

inline std::string escaped_text(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace ks::bench
