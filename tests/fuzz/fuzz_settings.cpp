// The device node's "AdapterSettings" text, as any program (or a damaged
// registry) could leave it, read by the driver at load.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/frame/adapter_state.h"
#include "driver/frame/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The text as the port layer passes it: NUL-terminated, in a buffer of
  // exactly that size, so a read past its end is an ASan report.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  ksparide::reload_image();
  ksparide::read_settings(text.data());
  ksparide::settings_want_not_found(text.data());
  return 0;
}
