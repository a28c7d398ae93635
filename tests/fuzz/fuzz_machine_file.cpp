// Machine description files: any text a user may hand to --machine. A bad
// description must end in InputError with a message, never in a crash, a
// hang or another exception; a good one must build a machine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/machine/machine.h"
#include "sim/machine/machine_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::MachineConfig config;
  try {
    config = sim::parse_machine_description(text, "fuzz");
  } catch (const sim::InputError&) {
    return 0;
  }
  // Descriptions that name image files would make this target read the
  // host's files; those are the cue-sheet target's business.
  const bool names_files = config.drive && (!config.drive->medium.path.empty() || !config.drive->disk.empty());
  if (names_files) return 0;
  try {
    sim::Machine machine(config);
  } catch (const sim::InputError&) {
  }
  return 0;
}
