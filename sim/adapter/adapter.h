// The IDE-to-parallel adapter: it sits on the printer cable and makes the
// task file of the drive on its IDE cable reachable through the port's lines.
//
// It sees only the cable: STROBE, AUTOFD, SELECTIN, nINIT and the data lines
// (never the port's direction bit). The host addresses it with an address
// cycle (AUTOFD pulse inside a SELECTIN window, the code on the data lines),
// then writes with AUTOFD pulses under STROBE, reads nibbles on status bits
// 7..4 (low half while AUTOFD is asserted, high half after it is released),
// reads bytes on the data lines (one byte per AUTOFD change) or moves bytes in
// EPP cycles. What a code allows is fixed by its class (bits 7..6): strobed
// writes and nibble reads under class 00h, byte reads under C0h, EPP reads
// under 80h, EPP writes under C0h; anything else does not reach the drive.
// Under the presence code nERROR echoes STROBE so that the host can find
// the adapter; an nINIT pulse resets it and the drive.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/clock/clock.h"
#include "sim/drives/ide_channel.h"
#include "sim/parport/parallel_peripheral.h"

namespace sim {

struct AdapterOptions {
  // How long the lines the adapter drives (status bits 7..3, the data lines)
  // take to follow a control change; a read sooner than this sees the lines
  // as they were before. A change that comes before the previous one settled
  // keeps the older lines showing until it settles itself. 0 = instantaneous.
  Nanoseconds settle_ns = 0;
  // The address and register latch: the data lines must have been steady
  // this long before the AUTOFD edge that latches an address code or a
  // register value, and stay so this long after it. Latched sooner, it takes
  // the lines as they were before their last change; changed sooner, the
  // still-open latch follows them (the code or the register gets the new
  // value). The data register's write pipe is clocked straight off the lines
  // and needs neither. 0 = no demand.
  Nanoseconds latch_setup_ns = 0;
  Nanoseconds latch_hold_ns = 0;
};

class Adapter : public ParallelPeripheral {
 public:
  // Adapter codes: A2..A0 in bits 2..0, bit 3 the command block, bit 4 the
  // control block (offset 0 there is the counting test pattern), bits 7..6
  // the transfer class of block reads.
  static constexpr std::uint8_t kIdleCode = 0x20;
  // Under this code (the test pattern's) nERROR echoes STROBE, for the
  // host's presence test; under any other it stays low.
  static constexpr std::uint8_t kPresenceCode = 0x10;
  static constexpr std::uint8_t kEppWriteCode = 0xC8;
  static constexpr std::uint8_t kCommandBlockBit = 0x08;
  static constexpr std::uint8_t kControlBlockBit = 0x10;
  static constexpr std::uint8_t kRegisterBits = 0x07;
  static constexpr std::uint8_t kClassBits = 0xC0;
  static constexpr std::uint8_t kRegisterClass = 0x00;
  static constexpr std::uint8_t kByteReadClass = 0xC0;
  static constexpr std::uint8_t kEppReadClass = 0x80;
  // EPP writes share the class of the byte reads (C8h: data register, C0h: none).
  static constexpr std::uint8_t kEppWriteClass = 0xC0;

  // A read of no register (codes 00h, C0h, 80h, the idle code): nothing
  // drives the adapter's internal bus, which floats high.
  static constexpr std::uint8_t kNoRegisterValue = 0xFF;
  // A drive register read with no IDE cable: the adapter pulls DD7 down, as
  // an ATA host must, so the status never shows BSY; the other lines float.
  static constexpr std::uint8_t kNoDriveValue = 0x7F;
  static constexpr std::uint16_t kNoDriveWord = 0xFF7F;
  // Alternate status bit 1 carries the drive's INTRQ line.
  static constexpr std::uint8_t kIntrqBit = 0x02;
  // Data lines the adapter does not drive are pulled up.
  static constexpr std::uint8_t kUndriven = 0xFF;

  // channel: the IDE cable, nullptr when no drive cable is connected.
  Adapter(Clock& clock, IdeChannel* channel = nullptr, AdapterOptions options = {});

  void connect(IdeChannel* channel) { channel_ = channel; }
  void set_settle_ns(Nanoseconds settle_ns) { settle_ns_ = settle_ns; }
  void set_latch_timing(Nanoseconds setup_ns, Nanoseconds hold_ns) {
    latch_setup_ns_ = setup_ns;
    latch_hold_ns_ = hold_ns;
  }

  // The code of the last address cycle (the idle code after a reset).
  std::uint8_t code() const { return code_; }

  void host_data_written(std::uint8_t data) override;
  void host_control_written(std::uint8_t control) override;
  std::uint8_t status_lines() override { return static_cast<std::uint8_t>(visible_lines()); }
  std::uint8_t peripheral_data() override { return static_cast<std::uint8_t>(visible_lines() >> 8); }
  std::optional<std::uint8_t> epp_read_cycle() override;
  bool epp_write_cycle(std::uint8_t value) override;

  // True while a byte read holds the data lines (until its end signal).
  bool byte_read_in_progress() const { return drives_data_lines(); }

 private:
  // What the latched code selects, decoded once per address cycle.
  enum class Target : std::uint8_t { none, data, command_block, control_block, test_pattern };
  // What the address and register latch took last, while its hold time runs.
  enum class Latch : std::uint8_t { none, code, register_value };

  // A byte read starts at the first AUTOFD change after the address cycle,
  // and only if the host has released the data lines (FFh on them): the
  // adapter cannot see the port's direction bit and must not fight the
  // port's drivers. It then holds the lines until a SELECTIN pulse with no
  // AUTOFD change inside it; until then every AUTOFD change, inside a
  // SELECTIN window or not, is a request for the next byte.
  // One byte read per address cycle: after its end the code reads nothing more.
  enum class ByteRead : std::uint8_t { idle, driving, ending, done };

  std::uint8_t code_class() const { return code_ & kClassBits; }
  void reset();
  void latch_code(std::uint8_t code);
  void on_autofd_change(bool rising);
  void on_selectin_change(bool asserted_now);
  void write_register(std::uint8_t value);
  std::uint8_t fetch_byte();
  std::uint8_t next_data_byte();
  std::uint8_t read_control_block();
  void feed_data_word(std::uint8_t value);

  // The data lines as the address and register latch takes them now.
  std::uint8_t latchable_data() const {
    return clock_.now() - data_changed_at_ < latch_setup_ns_ ? data_before_ : data_;
  }
  void latch_register_value();

  bool drives_data_lines() const { return byte_read_ == ByteRead::driving || byte_read_ == ByteRead::ending; }
  std::optional<std::uint8_t> epp_data_byte();
  bool echoes_strobe() const;

  // Status in the low byte, data lines in the high byte.
  std::uint16_t lines_now() const;
  void update_lines();
  std::uint16_t visible_lines() const {
    return clock_.now() - changed_at_ < settle_ns_ ? lines_before_ : lines_;
  }

  Clock& clock_;
  IdeChannel* channel_;
  Nanoseconds settle_ns_;
  Nanoseconds latch_setup_ns_;
  Nanoseconds latch_hold_ns_;

  std::uint8_t control_;
  std::uint8_t data_ = 0;
  // The lines before their last change, and when it came.
  std::uint8_t data_before_ = 0;
  Nanoseconds data_changed_at_ = 0;
  Latch open_latch_ = Latch::none;
  Nanoseconds latched_at_ = 0;
  std::uint8_t code_ = kIdleCode;
  Target target_ = Target::none;
  std::uint8_t offset_ = 0;

  std::uint8_t pattern_ = 0;
  // Data register words go low byte first in both directions.
  std::uint16_t read_word_ = 0;
  bool read_high_next_ = false;
  std::uint8_t write_low_ = 0;
  bool write_high_next_ = false;

  // Nibble read: the byte fetched at the AUTOFD rise; its high half shows on release.
  std::uint8_t nibble_byte_ = 0;
  bool high_nibble_pending_ = false;
  std::uint8_t nibble_ = 0;
  // Byte read: the byte on the data lines.
  std::uint8_t data_out_ = kUndriven;
  ByteRead byte_read_ = ByteRead::idle;
  // EPP read: the adapter keeps the next data word fetched ahead so that it
  // can answer each cycle at once; the end signal (SELECTIN asserted on the
  // cable) tells it that the word in hand is the last, so it fetches no more.
  bool word_in_hand_ = false;
  bool first_word_fetched_ = false;
  bool epp_end_signalled_ = false;

  std::uint16_t lines_;
  std::uint16_t lines_before_;
  Nanoseconds changed_at_ = 0;
};

}  // namespace sim
