// An IDE channel for transport tests: the task-file registers as plain
// storage, a log of every register write, scripted register reads, a queue of
// data words to read and a record of the words written.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "sim/drives/ide_channel.h"

namespace sim {

class TaskFileStub : public IdeChannel {
 public:
  enum class Block : std::uint8_t { command, control };

  struct RegisterWrite {
    Block block;
    std::uint8_t offset;
    std::uint8_t value;
    bool operator==(const RegisterWrite&) const = default;
  };

  // Reads of this register return these values first, one per read, then
  // the stored value again.
  void script_reads(Block block, std::uint8_t offset, std::initializer_list<std::uint8_t> values);
  // Stores a register value without logging it (the drive's own state).
  void set_register(Block block, std::uint8_t offset, std::uint8_t value);
  std::uint8_t register_value(Block block, std::uint8_t offset) const;

  // Words the data register delivers, in order; reads past the end give 0.
  void queue_data(std::initializer_list<std::uint16_t> words);
  void queue_data(const std::vector<std::uint16_t>& words);

  void set_intrq(bool level) { intrq_ = level; }

  const std::vector<RegisterWrite>& write_log() const { return write_log_; }
  const std::vector<std::uint16_t>& data_written() const { return data_written_; }
  std::size_t data_words_pending() const { return data_in_.size(); }
  unsigned data_reads_past_end() const { return data_reads_past_end_; }
  unsigned hard_resets() const { return hard_resets_; }

  std::uint8_t read_command_block(std::uint8_t offset) override { return read_register(Block::command, offset); }
  void write_command_block(std::uint8_t offset, std::uint8_t value) override {
    write_register(Block::command, offset, value);
  }
  std::uint8_t read_control_block(std::uint8_t offset) override { return read_register(Block::control, offset); }
  void write_control_block(std::uint8_t offset, std::uint8_t value) override {
    write_register(Block::control, offset, value);
  }
  std::uint16_t read_data() override;
  void write_data(std::uint16_t value) override { data_written_.push_back(value); }
  bool intrq() override { return intrq_; }
  void hard_reset() override { ++hard_resets_; }

 private:
  static constexpr std::size_t kRegisters = 8;
  static constexpr std::size_t slot(Block block, std::uint8_t offset) {
    return (block == Block::control ? kRegisters : 0) + (offset % kRegisters);
  }
  std::uint8_t read_register(Block block, std::uint8_t offset);
  void write_register(Block block, std::uint8_t offset, std::uint8_t value);

  std::array<std::uint8_t, 2 * kRegisters> registers_{};
  std::array<std::deque<std::uint8_t>, 2 * kRegisters> scripted_{};
  std::vector<RegisterWrite> write_log_;
  std::deque<std::uint16_t> data_in_;
  std::vector<std::uint16_t> data_written_;
  unsigned data_reads_past_end_ = 0;
  unsigned hard_resets_ = 0;
  bool intrq_ = false;
};

}  // namespace sim
