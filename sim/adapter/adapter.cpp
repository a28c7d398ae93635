#include "sim/adapter/adapter.h"

namespace sim {
namespace {
// The lines at rest: nothing asserted, nINIT high, data lines outputs.
constexpr std::uint8_t kRestControl = control_bits::n_init;
constexpr std::uint8_t kStatusNibbleShift = 4;
constexpr std::uint8_t kNErrorBit = 0x08;
constexpr std::uint8_t kLowNibble = 0x0F;

constexpr bool asserted(std::uint8_t control, std::uint8_t line) { return (control & line) != 0; }
}  // namespace

Adapter::Adapter(Clock& clock, IdeChannel* channel, AdapterOptions options)
    : clock_(clock),
      channel_(channel),
      settle_ns_(options.settle_ns),
      latch_setup_ns_(options.latch_setup_ns),
      latch_hold_ns_(options.latch_hold_ns),
      control_(kRestControl) {
  lines_ = lines_now();
  lines_before_ = lines_;
}

void Adapter::host_data_written(std::uint8_t data) {
  if (data == data_) return;  // a repeated write: the lines do not move
  const Nanoseconds now = clock_.now();
  if (open_latch_ != Latch::none && now - latched_at_ < latch_hold_ns_) {
    // Too soon after the latch: it is still open and follows the lines.
    if (open_latch_ == Latch::code) {
      latch_code(data);
    } else {
      write_register(data);
    }
  }
  open_latch_ = Latch::none;
  data_before_ = latchable_data();
  data_ = data;
  data_changed_at_ = now;
}

void Adapter::host_control_written(std::uint8_t control) {
  const std::uint8_t before = control_;
  control_ = control & control_bits::cable_lines;
  const bool in_reset = !asserted(control_, control_bits::n_init);
  if (in_reset) {
    // RESET- follows nINIT: the adapter and the drive reset when it falls
    // and stay quiet while it is held.
    if (asserted(before, control_bits::n_init)) reset();
  } else if (asserted(before, control_bits::n_init)) {
    const bool selectin_now = asserted(control_, control_bits::selectin);
    if (selectin_now != asserted(before, control_bits::selectin)) on_selectin_change(selectin_now);
    const bool autofd_now = asserted(control_, control_bits::autofd);
    if (autofd_now != asserted(before, control_bits::autofd)) on_autofd_change(autofd_now);
  }
  update_lines();
}

void Adapter::on_selectin_change(bool asserted_now) {
  if (byte_read_ == ByteRead::driving && asserted_now) {
    byte_read_ = ByteRead::ending;
  } else if (byte_read_ == ByteRead::ending && !asserted_now) {
    byte_read_ = ByteRead::done;
    data_out_ = kUndriven;
  }
  if (asserted_now && code_class() == kEppReadClass) epp_end_signalled_ = true;
}

void Adapter::on_autofd_change(bool rising) {
  if (drives_data_lines()) {
    byte_read_ = ByteRead::driving;
    data_out_ = fetch_byte();
    return;
  }
  const bool strobe = asserted(control_, control_bits::strobe);
  const bool selectin = asserted(control_, control_bits::selectin);
  if (code_class() == kByteReadClass && !strobe && !selectin) {
    if (byte_read_ == ByteRead::idle && data_ == kUndriven) {
      byte_read_ = ByteRead::driving;
      data_out_ = fetch_byte();
    }
    return;
  }
  if (!rising) {
    if (high_nibble_pending_) {
      nibble_ = nibble_byte_ >> kStatusNibbleShift;
      high_nibble_pending_ = false;
    }
    return;
  }
  if (selectin) {
    latch_code(latchable_data());
    open_latch_ = Latch::code;
    latched_at_ = clock_.now();
  } else if (code_class() != kRegisterClass) {
    // A strobed write or a nibble read under a block-transfer code: the
    // adapter's register path is closed, the write vanishes and the status
    // lines float.
    nibble_ = kNoRegisterValue & kLowNibble;
    high_nibble_pending_ = false;
  } else if (strobe) {
    latch_register_value();
  } else {
    nibble_byte_ = fetch_byte();
    nibble_ = nibble_byte_ & kLowNibble;
    high_nibble_pending_ = true;
  }
}

// The chip strobes each EPP cycle on the AUTOFD line and marks writes on the
// STROBE line; the software must leave AUTOFD released (else there is no
// strobe edge) and, for reads, STROBE too.
std::optional<std::uint8_t> Adapter::epp_read_cycle() {
  if (!asserted(control_, control_bits::n_init) || drives_data_lines()) return std::nullopt;
  if (asserted(control_, control_bits::strobe) || asserted(control_, control_bits::autofd)) return std::nullopt;
  if (code_class() != kEppReadClass) return std::nullopt;
  return epp_data_byte();
}

std::optional<std::uint8_t> Adapter::epp_data_byte() {
  if (target_ != Target::data) return fetch_byte();
  if (read_high_next_) {
    read_high_next_ = false;
    const auto high = static_cast<std::uint8_t>(read_word_ >> 8);
    if (!epp_end_signalled_) {
      read_word_ = channel_ ? channel_->read_data() : kNoDriveWord;
      word_in_hand_ = true;
    }
    return high;
  }
  if (!word_in_hand_) {
    // After the end signal nothing was fetched ahead: the cycle finds no data.
    if (first_word_fetched_) return std::nullopt;
    read_word_ = channel_ ? channel_->read_data() : kNoDriveWord;
  }
  first_word_fetched_ = true;
  word_in_hand_ = false;
  read_high_next_ = true;
  return static_cast<std::uint8_t>(read_word_);
}

// EPP writes: the host holds STROBE asserted, its write enable for the data
// pipe (control 05h), and the chip's strobe clocks each byte in.
bool Adapter::epp_write_cycle(std::uint8_t value) {
  if (!asserted(control_, control_bits::n_init) || drives_data_lines()) return false;
  if (!asserted(control_, control_bits::strobe) || asserted(control_, control_bits::autofd) ||
      asserted(control_, control_bits::selectin)) {
    return false;
  }
  if (code_class() != kEppWriteClass) return false;
  if (target_ == Target::data) feed_data_word(value);
  return true;
}

void Adapter::reset() {
  latch_code(kIdleCode);
  open_latch_ = Latch::none;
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
  byte_read_ = ByteRead::idle;
  word_in_hand_ = false;
  first_word_fetched_ = false;
  epp_end_signalled_ = false;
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

void Adapter::latch_register_value() {
  if (target_ == Target::data) {
    feed_data_word(data_);  // the write pipe
    return;
  }
  write_register(latchable_data());
  open_latch_ = Latch::register_value;
  latched_at_ = clock_.now();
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
