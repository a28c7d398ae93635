// The IDE cable behind the adapter: the ATA task file of whatever drives are
// attached, reached by register offset. The adapter model calls these; the
// drive models (and the task-file stub of the tests) implement them.
#pragma once

#include <cstdint>

namespace sim {

// Command-block register offsets (CS0, 170h + offset on the secondary channel).
enum class CommandRegister : std::uint8_t {
  data = 0,
  error_features = 1,
  interrupt_reason = 2,  // sector count
  sector_number = 3,
  byte_count_low = 4,    // cylinder low
  byte_count_high = 5,   // cylinder high
  drive_select = 6,
  status_command = 7,
};

// Control-block register offset (CS1, 376h on the secondary channel).
constexpr std::uint8_t kAltStatusDeviceControl = 6;

class IdeChannel {
 public:
  virtual ~IdeChannel() = default;
  // Registers 1..7 of the command block; offset 0 (data) goes through the data calls.
  virtual std::uint8_t read_command_block(std::uint8_t offset) = 0;
  virtual void write_command_block(std::uint8_t offset, std::uint8_t value) = 0;
  // Control block; offset 6 is alternate status (read) / device control (write).
  virtual std::uint8_t read_control_block(std::uint8_t offset) = 0;
  virtual void write_control_block(std::uint8_t offset, std::uint8_t value) = 0;
  // The 16-bit data register.
  virtual std::uint16_t read_data() = 0;
  virtual void write_data(std::uint16_t value) = 0;
  // The drive's interrupt request line.
  virtual bool intrq() = 0;
  // RESET- asserted on the cable (the adapter's own reset drives it).
  virtual void hard_reset() = 0;
};

}  // namespace sim
