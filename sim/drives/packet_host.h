// A host for the IDE cable without the parallel link: it drives an
// IdeChannel with the register sequences an ATAPI host driver uses (status
// polls with a stall between them, the PACKET command and its phases, resets,
// IDENTIFY PACKET DEVICE) and moves the clock as it waits. Tests of the drive
// models use it; so can anything that needs a drive answer without the driver.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "sim/clock/clock.h"
#include "sim/drives/atapi_device.h"
#include "sim/drives/ide_channel.h"

namespace sim {

struct PacketResult {
  bool completed = false;  // the drive reached the status phase within the timeout
  std::uint8_t status = 0;  // final status register
  std::uint8_t error = 0;   // error register when ERR is set
  std::uint8_t interrupt_reason = 0;
  std::vector<std::uint8_t> data;           // data-in bytes
  std::vector<std::uint32_t> block_sizes;   // byte count of each DRQ block
  bool check_condition() const { return completed && (status & ata_status::err); }
  bool good() const { return completed && !(status & ata_status::err); }
};

class PacketHost {
 public:
  static constexpr Nanoseconds kPoll = 125 * kMicrosecond;

  PacketHost(IdeChannel& channel, Clock& clock) : channel_(channel), clock_(clock) {}

  // Time the host spends on each data word (a slow link); 0 by default.
  void set_word_time(Nanoseconds time) { word_time_ = time; }

  // Writes the drive-select register (A0h or B0h).
  void select(Jumper position);
  std::uint8_t status();  // acknowledges INTRQ
  std::uint8_t alternate_status();
  std::uint8_t command_register(CommandRegister reg) { return channel_.read_command_block(static_cast<std::uint8_t>(reg)); }
  void write(CommandRegister reg, std::uint8_t value) {
    channel_.write_command_block(static_cast<std::uint8_t>(reg), value);
  }
  void device_control(std::uint8_t value) { channel_.write_control_block(kAltStatusDeviceControl, value); }

  // Polls the alternate status until (status AND mask) = value; false on time-out.
  bool wait_status(std::uint8_t mask, std::uint8_t value, Nanoseconds timeout = 2 * kSecond);
  // SRST pulse, then waits for BSY to clear.
  bool soft_reset(Nanoseconds timeout = 2 * kSecond);

  // Runs one PACKET command: byte-count limit, A0h, the 12 bytes as six words,
  // then every DRQ block as the drive offers it (data-in collected, data-out
  // taken from data_out and padded with zeros), until the status phase.
  PacketResult run_packet(std::span<const std::uint8_t> packet, std::uint16_t byte_count_limit,
                          std::span<const std::uint8_t> data_out = {}, Nanoseconds timeout = 20 * kSecond);
  // IDENTIFY PACKET DEVICE: the 256 words.
  std::vector<std::uint16_t> identify_packet_device(Nanoseconds timeout = 2 * kSecond);
  // REQUEST SENSE with an 18-byte allocation.
  PacketResult request_sense();

 private:
  IdeChannel& channel_;
  Clock& clock_;
  Nanoseconds word_time_ = 0;
};

// The 12 packet bytes from the leading bytes given.
Cdb make_packet(std::initializer_list<std::uint8_t> bytes);

}  // namespace sim
