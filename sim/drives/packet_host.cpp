/*
 * Plays the host side of an ATA channel: it selects a device, resets it and runs ATAPI PACKET and
 * IDENTIFY PACKET DEVICE commands. It advances the shared clock while it polls, so the simulated
 * device moves on. Polling reads alternate status, which leaves a pending interrupt alone, while
 * status() reads the status register once a phase is reached. run_packet records each DRQ block's
 * byte count and its data in a PacketResult, which stays incomplete if a wait times out.
 */
#include "sim/drives/packet_host.h"

#include <algorithm>

namespace sim {

// Unlisted bytes stay zero; a list longer than the packet is cut off.
Cdb make_packet(std::initializer_list<std::uint8_t> bytes) {
  Cdb packet{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), packet.size()), packet.begin());
  return packet;
}

void PacketHost::select(Jumper position) {
  constexpr std::uint8_t kObsoleteBits = 0xA0;
  // The slave is selected by setting kDriveSelectDev; the master leaves it clear.
  write(CommandRegister::drive_select,
        static_cast<std::uint8_t>(kObsoleteBits | (position == Jumper::slave ? kDriveSelectDev : 0)));
}

std::uint8_t PacketHost::status() { return command_register(CommandRegister::status_command); }

std::uint8_t PacketHost::alternate_status() { return channel_.read_control_block(kAltStatusDeviceControl); }

// The status is checked before time advances, so a status that already matches returns at once,
// and a zero timeout makes a single check.
bool PacketHost::wait_status(std::uint8_t mask, std::uint8_t value, Nanoseconds timeout) {
  const Nanoseconds deadline = clock_.now() + timeout;
  while ((alternate_status() & mask) != value) {
    if (clock_.now() >= deadline) return false;
    clock_.advance(kPoll);
  }
  return true;
}

bool PacketHost::soft_reset(Nanoseconds timeout) {
  // SRST stays set for 5 µs, and 2 ms pass before BSY is polled.
  device_control(device_control::srst | device_control::n_ien);
  clock_.advance(5 * kMicrosecond);
  device_control(device_control::n_ien);
  clock_.advance(2 * kMillisecond);
  return wait_status(ata_status::bsy, 0, timeout);
}

PacketResult PacketHost::run_packet(std::span<const std::uint8_t> packet, std::uint16_t byte_count_limit,
                                    std::span<const std::uint8_t> data_out, Nanoseconds timeout) {
  PacketResult result;
  // The device must be idle before the byte count limit is written low byte then high, ahead of
  // the PACKET command.
  if (!wait_status(ata_status::bsy | ata_status::drq, 0, timeout)) return result;
  write(CommandRegister::error_features, 0);
  write(CommandRegister::byte_count_low, static_cast<std::uint8_t>(byte_count_limit));
  write(CommandRegister::byte_count_high, static_cast<std::uint8_t>(byte_count_limit >> 8));
  write(CommandRegister::status_command, ata_command::packet);
  if (!wait_status(ata_status::bsy | ata_status::drq, ata_status::drq, timeout)) return result;
  // The 12 packet bytes go as six little-endian words, with zeros past the end of packet.
  for (std::size_t i = 0; i < 12; i += 2) {
    const std::uint8_t low = i < packet.size() ? packet[i] : 0;
    const std::uint8_t high = i + 1 < packet.size() ? packet[i + 1] : 0;
    channel_.write_data(static_cast<std::uint16_t>(low | high << 8));
  }
  std::size_t out_at = 0;
  const Nanoseconds deadline = clock_.now() + timeout;
  for (;;) {
    // Every phase shares one deadline; once it has passed, the wait gets zero time.
    if (!wait_status(ata_status::bsy, 0, deadline > clock_.now() ? deadline - clock_.now() : 0)) return result;
    const std::uint8_t st = status();
    result.interrupt_reason = command_register(CommandRegister::interrupt_reason);
    // DRQ clear after BSY drops ends the command; the error register is read only when ERR is set.
    if (!(st & ata_status::drq)) {
      result.completed = true;
      result.status = st;
      if (st & ata_status::err) result.error = command_register(CommandRegister::error_features);
      return result;
    }
    const std::uint32_t bytes = std::uint32_t{command_register(CommandRegister::byte_count_high)} << 8 |
                                command_register(CommandRegister::byte_count_low);
    result.block_sizes.push_back(bytes);
    // Odd counts round up: 5 bytes are 3 words, and the last high byte read is dropped.
    const std::uint32_t words = (bytes + 1) / 2;
    // IO set means device to host; otherwise data_out is sent, padded with zeros once it runs out.
    if (result.interrupt_reason & interrupt_reason::io) {
      for (std::uint32_t w = 0; w < words; ++w) {
        clock_.advance(word_time_);
        const std::uint16_t word = channel_.read_data();
        result.data.push_back(static_cast<std::uint8_t>(word));
        if (2 * w + 1 < bytes) result.data.push_back(static_cast<std::uint8_t>(word >> 8));
      }
    } else {
      for (std::uint32_t w = 0; w < words; ++w) {
        const std::uint8_t low = out_at < data_out.size() ? data_out[out_at] : 0;
        const std::uint8_t high = out_at + 1 < data_out.size() ? data_out[out_at + 1] : 0;
        out_at += 2;
        clock_.advance(word_time_);
        channel_.write_data(static_cast<std::uint16_t>(low | high << 8));
      }
    }
  }
}

std::vector<std::uint16_t> PacketHost::identify_packet_device(Nanoseconds timeout) {
  std::vector<std::uint16_t> words;
  if (!wait_status(ata_status::bsy, 0, timeout)) return words;
  write(CommandRegister::status_command, ata_command::identify_packet_device);
  // Unlike run_packet, only BSY is awaited first; the 256 words are read after one status read.
  if (!wait_status(ata_status::bsy | ata_status::drq, ata_status::drq, timeout)) return words;
  status();
  for (int i = 0; i < 256; ++i) words.push_back(channel_.read_data());
  return words;
}

PacketResult PacketHost::request_sense() {
  return run_packet(make_packet({scsi_op::request_sense, 0, 0, 0, 18}), 18);
}

}  // namespace sim
