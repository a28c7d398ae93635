#include "sim/adapter/adapter.h"

namespace sim {
namespace {
// The lines at rest: nothing asserted, nINIT high, data lines outputs.
constexpr std::uint8_t kRestControl = control_bits::n_init;
constexpr std::uint8_t kStatusNibbleShift = 4;
constexpr std::uint8_t kNErrorBit = 0x08;

constexpr bool asserted(std::uint8_t control, std::uint8_t line) { return (control & line) != 0; }
}  // namespace

Adapter::Adapter(Clock& clock, IdeChannel* channel, AdapterOptions options)
    : clock_(clock), channel_(channel), settle_ns_(options.settle_ns), control_(kRestControl) {
  lines_ = lines_now();
  lines_before_ = lines_;
}

void Adapter::host_control_written(std::uint8_t control) {
  const std::uint8_t before = control_;
  control_ = control;
  const bool in_reset = !asserted(control, control_bits::n_init);
  if (in_reset) {
    // RESET- follows nINIT: the adapter and the drive reset when it falls
    // and stay quiet while it is held.
    if (asserted(before, control_bits::n_init)) reset();
  } else if (asserted(before, control_bits::n_init)) {
    // SELECTIN with the port turned around ends a bidirectional read; under
    // an EPP code the same pulse only marks the last two bytes.
    if (asserted(control, control_bits::direction) && asserted(control, control_bits::selectin)) {
      byte_read_ended_ = true;
    }
    const bool autofd_now = asserted(control, control_bits::autofd);
    const bool autofd_before = asserted(before, control_bits::autofd);
    if (autofd_now && !autofd_before) on_autofd_rise();
    if (!autofd_now && autofd_before) on_autofd_release();
  }
  update_lines();
}

void Adapter::on_autofd_rise() {
  if (!asserted(control_, control_bits::direction)) {
    if (asserted(control_, control_bits::selectin)) {
      latch_code(data_);
    } else if (asserted(control_, control_bits::strobe)) {
      write_register(data_);
    } else {
      nibble_byte_ = fetch_byte();
      nibble_ = nibble_byte_ & 0x0F;
      high_nibble_pending_ = true;
    }
  } else if (drives_data_lines()) {
    data_out_ = fetch_byte();
  }
}

void Adapter::on_autofd_release() {
  if (!asserted(control_, control_bits::direction)) {
    if (high_nibble_pending_) {
      nibble_ = nibble_byte_ >> kStatusNibbleShift;
      high_nibble_pending_ = false;
    }
  } else if (drives_data_lines()) {
    data_out_ = fetch_byte();
  }
}

bool Adapter::drives_data_lines() const {
  return asserted(control_, control_bits::direction) && (code_ & kClassBits) == kByteReadClass &&
         !byte_read_ended_;
}

std::uint8_t Adapter::epp_read_cycle() {
  if ((code_ & kClassBits) != kEppReadClass) return kUndriven;
  return fetch_byte();
}

void Adapter::epp_write_cycle(std::uint8_t value) {
  if (code_ == kEppWriteCode) feed_data_word(value);
}

void Adapter::reset() {
  latch_code(kIdleCode);
  nibble_ = 0;
  high_nibble_pending_ = false;
  if (channel_) channel_->hard_reset();
}

void Adapter::latch_code(std::uint8_t code) {
  code_ = code;
  offset_ = code & kRegisterBits;
  if (code & kCommandBlockBit) {
    target_ = offset_ == 0 ? Target::data : Target::command_block;
  } else if (code & kControlBlockBit) {
    target_ = offset_ == 0 ? Target::test_pattern : Target::control_block;
  } else {
    target_ = Target::none;
  }
  pattern_ = 0;
  read_high_next_ = false;
  write_high_next_ = false;
  data_out_ = kUndriven;
  byte_read_ended_ = false;
}

void Adapter::write_register(std::uint8_t value) {
  switch (target_) {
    case Target::data: feed_data_word(value); break;
    case Target::command_block:
      if (channel_) channel_->write_command_block(offset_, value);
      break;
    case Target::control_block:
      if (channel_) channel_->write_control_block(offset_, value);
      break;
    default: break;  // test pattern, no register, idle: the write vanishes
  }
}

void Adapter::feed_data_word(std::uint8_t value) {
  if (!write_high_next_) {
    write_low_ = value;
    write_high_next_ = true;
    return;
  }
  write_high_next_ = false;
  if (channel_) channel_->write_data(static_cast<std::uint16_t>(write_low_ | (value << 8)));
}

std::uint8_t Adapter::fetch_byte() {
  switch (target_) {
    case Target::data: return next_data_byte();
    case Target::command_block: return channel_ ? channel_->read_command_block(offset_) : kNoDriveValue;
    case Target::control_block: return read_control_block();
    case Target::test_pattern: return pattern_++;
    default: return kNoRegisterValue;
  }
}

std::uint8_t Adapter::next_data_byte() {
  if (read_high_next_) {
    read_high_next_ = false;
    return static_cast<std::uint8_t>(read_word_ >> 8);
  }
  read_word_ = channel_ ? channel_->read_data() : kNoDriveWord;
  read_high_next_ = true;
  return static_cast<std::uint8_t>(read_word_);
}

std::uint8_t Adapter::read_control_block() {
  if (!channel_) return kNoDriveValue & ~kIntrqBit;
  std::uint8_t value = channel_->read_control_block(offset_);
  if (offset_ == kAltStatusDeviceControl) {
    value = static_cast<std::uint8_t>((value & ~kIntrqBit) | (channel_->intrq() ? kIntrqBit : 0));
  }
  return value;
}

bool Adapter::echoes_strobe() const { return code_ == kPresenceCode && asserted(control_, control_bits::strobe); }

std::uint16_t Adapter::lines_now() const {
  const std::uint8_t status = static_cast<std::uint8_t>((nibble_ << kStatusNibbleShift) |
                                                        (echoes_strobe() ? kNErrorBit : 0));
  const std::uint8_t data = drives_data_lines() ? data_out_ : kUndriven;
  return static_cast<std::uint16_t>(status | (data << 8));
}

void Adapter::update_lines() {
  const std::uint16_t next = lines_now();
  if (next == lines_) return;
  lines_before_ = visible_lines();
  lines_ = next;
  changed_at_ = clock_.now();
}

}  // namespace sim
