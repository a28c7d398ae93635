/*
 * Backs sixteen register slots, eight per block with the offset taken modulo eight, each with a
 * stored byte and a queue of scripted reads. A read takes the front of that queue while it lasts,
 * otherwise the stored byte. Writes through the channel interface store and log; set_register only
 * stores.
 */
#include "sim/drives/task_file_stub.h"

namespace sim {

void TaskFileStub::script_reads(Block block, std::uint8_t offset, std::initializer_list<std::uint8_t> values) {
  // Values are appended, so a second call queues behind whatever an earlier script has not yet
  // delivered.
  auto& queue = scripted_[slot(block, offset)];
  queue.insert(queue.end(), values.begin(), values.end());
}

void TaskFileStub::set_register(Block block, std::uint8_t offset, std::uint8_t value) {
  registers_[slot(block, offset)] = value;
}

std::uint8_t TaskFileStub::register_value(Block block, std::uint8_t offset) const {
  return registers_[slot(block, offset)];
}

void TaskFileStub::queue_data(std::initializer_list<std::uint16_t> words) {
  data_in_.insert(data_in_.end(), words.begin(), words.end());
}

void TaskFileStub::queue_data(const std::vector<std::uint16_t>& words) {
  data_in_.insert(data_in_.end(), words.begin(), words.end());
}

std::uint16_t TaskFileStub::read_data() {
  if (data_in_.empty()) {
    // An empty queue answers 0 and counts the read, so a test can check that a transfer took no
    // more words than it was given.
    ++data_reads_past_end_;
    return 0;
  }
  const std::uint16_t word = data_in_.front();
  data_in_.pop_front();
  return word;
}

std::uint8_t TaskFileStub::read_register(Block block, std::uint8_t offset) {
  const std::size_t index = slot(block, offset);
  auto& queue = scripted_[index];
  if (queue.empty()) return registers_[index];
  const std::uint8_t value = queue.front();
  queue.pop_front();
  return value;
}

void TaskFileStub::write_register(Block block, std::uint8_t offset, std::uint8_t value) {
  registers_[slot(block, offset)] = value;
  write_log_.push_back({block, offset, value});
}

}  // namespace sim
