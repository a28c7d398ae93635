// The ATAPI device core shared by every drive model: the task file as the
// device sees it, the PACKET protocol with its phases and byte-count
// negotiation, resets and the signature, IDENTIFY PACKET DEVICE, INTRQ,
// sense data and unit attention, and a fault plan. Time is virtual: the core
// schedules each phase change on the clock and catches up lazily whenever the
// bus touches it, so nothing runs between accesses.
//
// A model supplies a command table (operation code -> handler plus what the
// shared rules must check first) and the medium; the core's dispatcher applies
// the shared rules: fault plan, unknown operation codes, unit attention, no
// medium, spin-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/clock/clock.h"
#include "sim/drives/read_ahead.h"

namespace sim {

namespace ata_status {
constexpr std::uint8_t bsy = 0x80;
constexpr std::uint8_t drdy = 0x40;
constexpr std::uint8_t dsc = 0x10;
constexpr std::uint8_t drq = 0x08;
constexpr std::uint8_t corr = 0x04;
constexpr std::uint8_t err = 0x01;
}  // namespace ata_status

namespace ata_error {
constexpr std::uint8_t abrt = 0x04;
constexpr std::uint8_t diagnostic_passed = 0x01;
}  // namespace ata_error

namespace device_control {
constexpr std::uint8_t n_ien = 0x02;
constexpr std::uint8_t srst = 0x04;
}  // namespace device_control

namespace interrupt_reason {
constexpr std::uint8_t cod = 0x01;
constexpr std::uint8_t io = 0x02;
}  // namespace interrupt_reason

constexpr std::uint8_t kDriveSelectDev = 0x10;

// The packet signature a PACKET device leaves in the byte-count registers.
constexpr std::uint8_t kAtapiSignatureLow = 0x14;
constexpr std::uint8_t kAtapiSignatureHigh = 0xEB;

namespace ata_command {
constexpr std::uint8_t device_reset = 0x08;
constexpr std::uint8_t execute_diagnostic = 0x90;
constexpr std::uint8_t packet = 0xA0;
constexpr std::uint8_t identify_packet_device = 0xA1;
constexpr std::uint8_t identify_device = 0xEC;
constexpr std::uint8_t set_features = 0xEF;
constexpr std::uint8_t check_power_mode = 0xE5;
constexpr std::uint8_t idle_immediate = 0xE1;
constexpr std::uint8_t standby_immediate = 0xE0;
constexpr std::uint8_t sleep = 0xE6;
}  // namespace ata_command

namespace scsi_op {
constexpr std::uint8_t test_unit_ready = 0x00;
constexpr std::uint8_t rezero_unit = 0x01;
constexpr std::uint8_t request_sense = 0x03;
constexpr std::uint8_t format_unit = 0x04;
constexpr std::uint8_t inquiry = 0x12;
constexpr std::uint8_t start_stop_unit = 0x1B;
constexpr std::uint8_t prevent_allow = 0x1E;
constexpr std::uint8_t read_format_capacities = 0x23;
constexpr std::uint8_t read_capacity = 0x25;
constexpr std::uint8_t read10 = 0x28;
constexpr std::uint8_t write10 = 0x2A;
constexpr std::uint8_t seek10 = 0x2B;
constexpr std::uint8_t write_verify10 = 0x2E;
constexpr std::uint8_t verify10 = 0x2F;
constexpr std::uint8_t synchronize_cache = 0x35;
constexpr std::uint8_t read_sub_channel = 0x42;
constexpr std::uint8_t read_toc = 0x43;
constexpr std::uint8_t read_header = 0x44;
constexpr std::uint8_t play_audio10 = 0x45;
constexpr std::uint8_t play_audio_msf = 0x47;
constexpr std::uint8_t play_track_relative10 = 0x49;
constexpr std::uint8_t pause_resume = 0x4B;
constexpr std::uint8_t read_disc_information = 0x51;
constexpr std::uint8_t read_track_information = 0x52;
constexpr std::uint8_t reserve_track = 0x53;
constexpr std::uint8_t send_opc_information = 0x54;
constexpr std::uint8_t mode_select10 = 0x55;
constexpr std::uint8_t mode_sense10 = 0x5A;
constexpr std::uint8_t mode_sense6 = 0x1A;
constexpr std::uint8_t close_track_session = 0x5B;
constexpr std::uint8_t play_audio12 = 0xA5;
constexpr std::uint8_t read12 = 0xA8;
constexpr std::uint8_t write12 = 0xAA;
constexpr std::uint8_t set_cd_speed = 0xBB;
constexpr std::uint8_t read_cd = 0xBE;
constexpr std::uint8_t ls120_format = 0x24;  // the LS-120's own format command
}  // namespace scsi_op

namespace sense_key {
constexpr std::uint8_t no_sense = 0x0;
constexpr std::uint8_t not_ready = 0x2;
constexpr std::uint8_t medium_error = 0x3;
constexpr std::uint8_t hardware_error = 0x4;
constexpr std::uint8_t illegal_request = 0x5;
constexpr std::uint8_t unit_attention = 0x6;
constexpr std::uint8_t data_protect = 0x7;
}  // namespace sense_key

struct Sense {
  constexpr Sense() = default;
  constexpr Sense(std::uint8_t key_, std::uint8_t asc_, std::uint8_t ascq_,
                  std::optional<std::uint32_t> information_ = std::nullopt)
      : key(key_), asc(asc_), ascq(ascq_), information(information_) {}
  std::uint8_t key = sense_key::no_sense;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::optional<std::uint32_t> information;  // the failing block, when known
  bool operator==(const Sense&) const = default;
};

namespace sense {
constexpr Sense none{};
constexpr Sense becoming_ready{sense_key::not_ready, 0x04, 0x01};
constexpr Sense medium_absent_tray_closed{sense_key::not_ready, 0x3A, 0x01};
constexpr Sense medium_absent_tray_open{sense_key::not_ready, 0x3A, 0x02};
constexpr Sense unrecovered_read_error{sense_key::medium_error, 0x11, 0x00};
constexpr Sense write_error{sense_key::medium_error, 0x0C, 0x00};
constexpr Sense invalid_opcode{sense_key::illegal_request, 0x20, 0x00};
constexpr Sense lba_out_of_range{sense_key::illegal_request, 0x21, 0x00};
constexpr Sense invalid_field_in_cdb{sense_key::illegal_request, 0x24, 0x00};
constexpr Sense invalid_field_in_parameters{sense_key::illegal_request, 0x26, 0x00};
constexpr Sense saving_not_supported{sense_key::illegal_request, 0x39, 0x00};
constexpr Sense removal_prevented{sense_key::illegal_request, 0x53, 0x02};
constexpr Sense illegal_mode_for_track{sense_key::illegal_request, 0x64, 0x00};
constexpr Sense medium_changed{sense_key::unit_attention, 0x28, 0x00};
constexpr Sense power_on_reset{sense_key::unit_attention, 0x29, 0x00};
constexpr Sense write_protected{sense_key::data_protect, 0x27, 0x00};
constexpr Sense long_write_in_progress{sense_key::not_ready, 0x04, 0x08};
constexpr Sense invalid_address_for_write{sense_key::illegal_request, 0x21, 0x02};
constexpr Sense command_sequence_error{sense_key::illegal_request, 0x2C, 0x00};
constexpr Sense end_of_user_area{sense_key::illegal_request, 0x21, 0x00};
// A recorder whose write buffer ran empty in the middle of a track.
constexpr Sense loss_of_streaming{sense_key::medium_error, 0x0C, 0x09};
}  // namespace sense

enum class Jumper : std::uint8_t { master, slave };

struct DriveTiming {
  Nanoseconds reset_busy = 2 * kMillisecond;         // BSY after a reset before the signature shows
  Nanoseconds packet_request = 20 * kMicrosecond;    // PACKET command written until DRQ for the packet
  Nanoseconds command_overhead = 200 * kMicrosecond; // packet received until the first phase
  Nanoseconds block_gap = 10 * kMicrosecond;         // BSY between two DRQ blocks
  Nanoseconds spin_up = 1 * kSecond;                 // power-on or new medium until the medium is ready
  // Moving the head to a non-sequential block takes from `seek` (a short hop)
  // to `full_stroke_seek` (across full_stroke_blocks), growing with the
  // square root of the distance as a sled's acceleration makes it.
  Nanoseconds seek = 15 * kMillisecond;
  Nanoseconds full_stroke_seek = 150 * kMillisecond;
  std::uint32_t full_stroke_blocks = 333'000;  // 74 minutes of CD sectors
  std::uint64_t read_bytes_per_second = 24 * 153600; // 24x
  std::uint64_t write_bytes_per_second = 8 * 153600; // 8x
  // Sectors a CD drive's read buffer holds; it reads this far ahead of the host.
  std::uint32_t read_ahead_sectors = 64;
};

struct SectorRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool contains(std::uint32_t lba) const { return lba >= first && lba - first < count; }
};

// What goes wrong with a drive, for tests.
struct FaultPlan {
  // The drive stays BSY this much longer after each packet...
  Nanoseconds busy_after_packet = 0;
  // ...for the first this-many packets (0: every packet).
  unsigned busy_packets = 0;
  // Packets end with CHECK CONDITION and this sense...
  std::optional<Sense> error;
  // ...only packets with this operation code (empty: every one but REQUEST SENSE)...
  std::optional<std::uint8_t> error_opcode;
  // ...for the first this-many matching packets (0: always).
  unsigned error_packets = 0;
  // The drive never drives the bus: reads float, writes and commands vanish.
  bool silent = false;
  // Packets before the Nth one (counting from 1) end NOT READY, becoming ready.
  unsigned answer_from_packet = 0;
  // Reads touching these blocks fail with MEDIUM ERROR at the first bad block.
  std::optional<SectorRange> bad_sectors;
};

// Settings every model shares.
struct DeviceOptions {
  Jumper jumper = Jumper::master;
  std::string vendor = "KESTRAL";  // INQUIRY fields, space-padded to 8/16/4
  std::string product;             // empty: the model's own
  std::string revision = "1.00";
  std::string serial = "KS00000001";
  std::optional<std::uint8_t> inquiry_peripheral;  // replaces INQUIRY byte 0 (e.g. 85h)
  DriveTiming timing;
  FaultPlan faults;
  std::uint32_t max_drq_bytes = 0;  // largest DRQ block the drive offers; 0: what the byte count allows
  bool unit_attention_after_reset = false;  // POWER ON / RESET unit attention after every reset
  // Accept command blocks typical drives refuse: MODE SENSE(6) with reserved
  // bits set, MODE SELECT with SP=1, READ CD with impossible field choices.
  bool lenient_cdbs = false;
};

using Cdb = std::array<std::uint8_t, 12>;

constexpr std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}
constexpr std::uint32_t be24(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
}
constexpr std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | be24(bytes, at + 1);
}
constexpr void put_be16(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}
constexpr void put_be32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  put_be16(bytes, at, value >> 16);
  put_be16(bytes, at + 2, value);
}

// What the dispatcher checks before a handler runs.
enum class Needs : std::uint8_t {
  nothing,       // answers with or without a medium
  medium,        // no medium: NOT READY; spinning up: waits (BSY) until ready
  medium_ready,  // no medium: NOT READY; spinning up: NOT READY, becoming ready
};

struct CommandRules {
  Needs needs = Needs::nothing;
  bool reports_unit_attention = true;  // INQUIRY and REQUEST SENSE do not
};

// A model's command table row.
template <class Model>
struct Command {
  std::uint8_t opcode;
  CommandRules rules;
  void (Model::*run)(const Cdb&);
};

template <class Model>
const Command<Model>* find_command(std::span<const Command<Model>> table, std::uint8_t opcode) {
  for (const Command<Model>& row : table) {
    if (row.opcode == opcode) return &row;
  }
  return nullptr;
}

enum class MediumState : std::uint8_t { present, absent, tray_open };

class AtapiDevice {
 public:
  AtapiDevice(Clock& clock, DeviceOptions options);
  virtual ~AtapiDevice() = default;
  AtapiDevice(const AtapiDevice&) = delete;
  AtapiDevice& operator=(const AtapiDevice&) = delete;

  // --- The cable side --------------------------------------------------------
  Jumper jumper() const { return options_.jumper; }
  // A silent drive does not drive the bus; the cable lets such reads float.
  bool drives_bus() const { return !options_.faults.silent; }
  // Command-block registers 1..7 (7 = status, which acknowledges INTRQ).
  std::uint8_t read_register(std::uint8_t offset);
  void write_register(std::uint8_t offset, std::uint8_t value);
  std::uint8_t read_alternate_status();
  void write_device_control(std::uint8_t value);
  std::uint16_t read_data();
  void write_data(std::uint16_t value);
  // INTRQ as this device drives it (nIEN applied).
  bool interrupt_line();
  // RESET- on the cable.
  void hard_reset();

  // --- For tests and the machine --------------------------------------------
  const Sense& current_sense() const { return sense_; }
  unsigned packets_received() const { return packets_received_; }
  const Cdb& last_packet() const { return packet_; }
  // The byte-count limit loaded with the last PACKET command.
  std::uint32_t last_byte_count_limit() const { return byte_count_limit_; }
  const DeviceOptions& options() const { return options_; }
  FaultPlan& faults() { return options_.faults; }
  // Pending UNIT ATTENTION, e.g. after a medium change.
  void raise_unit_attention(const Sense& condition) { unit_attention_ = condition; }
  void clear_unit_attention() { unit_attention_.reset(); }
  bool medium_ready() const;

  bool removal_prevented() const { return prevent_removal_; }
  // How long moving the head from one block to another takes; 0 for none. A
  // model whose medium has its own geometry (the LS-120 disks) knows better.
  virtual Nanoseconds seek_time(std::uint32_t from, std::uint32_t to) const;
  // Where the head is; a read elsewhere first pays a seek.
  std::uint32_t head_position() const { return head_lba_; }

 protected:
  // --- What a model provides ------------------------------------------------
  virtual const CommandRules* command_rules(std::uint8_t opcode) const = 0;
  virtual void execute(const Cdb& cdb) = 0;
  virtual std::uint8_t device_type() const = 0;
  virtual std::string_view default_product() const = 0;
  virtual MediumState medium_state() const { return MediumState::present; }
  // Data-in streams: fill one unit (a sector in the model's chosen format).
  virtual bool read_unit(std::uint32_t index, std::span<std::uint8_t> out);
  // Data-out streams: take one unit; false ends the command with write_error_sense.
  virtual bool write_unit(std::uint32_t index, std::span<const std::uint8_t> data);
  // A collected parameter list (MODE SELECT and the like); call fail() to reject it.
  virtual void accept_parameter_list(const Cdb& cdb, std::span<const std::uint8_t> list);
  // BSY after a data-out block of a stream before the drive asks for the
  // next: by default the time the units take to write.
  virtual Nanoseconds data_out_hold(std::uint32_t bytes) const;

  // --- What a handler uses ---------------------------------------------------
  Clock& clock() { return clock_; }
  Nanoseconds now() const { return clock_.now(); }
  // Ends the command with CHECK CONDITION (after any data already set up).
  void fail(const Sense& failure);
  bool failed() const { return failure_.has_value(); }
  // Extra BSY before the first phase (a seek, a spin-up).
  void delay(Nanoseconds amount) { phase_start_ += amount; }
  // A small data-in reply, cut to the allocation length.
  void reply(std::span<const std::uint8_t> data, std::uint32_t allocation);
  // A data-in stream of units produced by read_unit; the drive reads one unit
  // per unit_time from the phase start on and offers what it has read.
  void stream_in(std::uint32_t units, std::uint32_t unit_bytes, Nanoseconds unit_time);
  // A data-in stream of count medium sectors from lba (unit i is sector
  // lba + i) through the drive's read buffer: each DRQ block holds the whole
  // sectors buffered when the host looks, and the drive reads on, up to
  // stop_lba, while the host moves them. A read that starts in the buffer needs
  // no seek and gets what is buffered at once; any other read drops the buffer.
  void stream_sectors_in(std::uint32_t lba, std::uint32_t count, std::uint32_t unit_bytes, Nanoseconds sector_time,
                         std::uint32_t stop_lba);
  // The buffered sectors are no good any more (the speed changed, the head moved).
  void drop_read_ahead() { read_ahead_.drop(); }
  // A data-out parameter list of this many bytes, handed to accept_parameter_list.
  void collect_out(std::uint32_t bytes);
  // A data-out stream of units handed to write_unit, each taking unit_time.
  void stream_out(std::uint32_t units, std::uint32_t unit_bytes, Nanoseconds unit_time,
                  const Sense& write_error_sense = sense::write_error);
  // Ends the command with this sense after the data already set up (a read
  // error partway through a stream).
  void fail_after_data(const Sense& failure) { failure_after_data_ = failure; }
  // Time to read this many bytes at the drive's read speed.
  Nanoseconds read_time(std::uint64_t bytes) const;
  Nanoseconds write_time(std::uint64_t bytes) const;
  void move_head(std::uint32_t lba, bool with_seek);
  // Starts a seek that completes in the background (DSC clear until then).
  void start_background_seek(std::uint32_t lba);
  // Handlers every removable-medium model shares: SEEK(10) within a medium of
  // `blocks` blocks, REZERO UNIT, PREVENT ALLOW MEDIUM REMOVAL.
  void seek_within(const Cdb& cdb, std::uint32_t blocks);
  void handle_rezero(const Cdb& cdb);
  void handle_prevent_allow(const Cdb& cdb);
  bool prevent_removal_ = false;
  // A new medium: UNIT ATTENTION and a fresh spin-up.
  void medium_changed();
  // The medium went away (eject): no spin-up pending.
  void medium_removed() {
    ready_at_ = now();
    read_ahead_.drop();
  }

  // Mode pages (page code and length bytes included); an empty span means
  // the page is not supported.
  virtual std::span<std::uint8_t> mode_page(std::uint8_t code);
  // Pages in the order "all pages" (3Fh) returns them.
  virtual std::span<const std::uint8_t> mode_page_codes() const { return {}; }
  virtual bool mode_page_changeable(std::uint8_t) const { return false; }
  // Mode parameter header bytes 2 and 3.
  virtual std::uint8_t mode_medium_type() const { return 0; }
  virtual std::uint8_t mode_device_specific() const { return 0; }
  // Takes the pages of a MODE SELECT(10) parameter list into mode_page storage.
  void accept_mode_pages(std::span<const std::uint8_t> list);

  // Handlers every model shares.
  void handle_test_unit_ready(const Cdb&) {}
  void handle_mode_sense10(const Cdb& cdb);
  void handle_mode_sense6(const Cdb& cdb);
  void handle_mode_select10(const Cdb& cdb);
  void handle_request_sense(const Cdb& cdb);
  void handle_inquiry(const Cdb& cdb);

  DeviceOptions options_;

 private:
  enum class Phase : std::uint8_t { idle, resetting, busy, packet, data_in, data_out };
  enum class Next : std::uint8_t { none, reset_done, packet_request, data_block, completion };
  // stream: units paced from the phase start; buffered: sectors paced by read_ahead_.
  enum class Source : std::uint8_t { none, reply, stream, buffered };
  enum class Sink : std::uint8_t { none, collect, stream };

  void catch_up();
  void schedule(Next next, Nanoseconds at) {
    next_ = next;
    next_at_ = at;
  }
  std::uint8_t status() const;
  bool busy_or_drq() const;
  void begin_reset(bool clear_dev);
  void finish_reset();
  void show_signature();
  void run_ata_command(std::uint8_t command);
  void abort_ata_command();
  void start_identify();
  void packet_complete_received();
  void dispatch_packet();
  bool apply_fault_plan();
  void start_first_phase();
  void offer_block();
  void block_finished();
  std::uint32_t next_block_size() const;
  std::uint32_t buffered_block_size(std::uint32_t units_ready) const;
  std::uint32_t units_for_next_block() const;
  std::uint32_t stream_units_buffered(Nanoseconds t);
  Nanoseconds next_buffered_block_at() const;
  void release_taken_sectors();
  void schedule_buffered_block(Nanoseconds not_before);
  void lose_buffered_stream();
  void fill_block();
  void drain_block();
  void complete_command();
  void reset_transfer();
  void answer_mode_sense(const Cdb& cdb, std::size_t header_bytes, std::uint32_t allocation);
  std::string padded(std::string_view text, std::size_t width) const;

  Clock& clock_;

  // Task file as the device holds it.
  std::uint8_t features_ = 0;
  std::uint8_t sector_count_ = 0;  // interrupt reason for packet commands
  std::uint8_t sector_number_ = 0;
  std::uint8_t byte_count_low_ = 0;
  std::uint8_t byte_count_high_ = 0;
  std::uint8_t drive_select_ = 0;
  std::uint8_t error_ = 0;
  std::uint8_t device_control_ = 0;
  bool drdy_ = false;
  bool err_ = false;
  bool intrq_pending_ = false;

  Phase phase_ = Phase::idle;
  Next next_ = Next::none;
  Nanoseconds next_at_ = 0;

  // The command in progress.
  Cdb packet_{};
  unsigned packet_words_ = 0;
  bool packet_command_ = false;  // false: an ATA data command (IDENTIFY)
  std::uint32_t byte_count_limit_ = 0;
  Nanoseconds phase_start_ = 0;
  std::optional<Sense> failure_;
  std::optional<Sense> failure_after_data_;
  Sense write_error_sense_ = sense::write_error;
  Source source_ = Source::none;
  Sink sink_ = Sink::none;
  std::uint32_t transfer_bytes_ = 0;  // whole data phase
  std::uint32_t transfer_done_ = 0;   // bytes moved in finished blocks
  std::uint32_t unit_bytes_ = 0;
  std::uint32_t unit_index_ = 0;      // next unit to produce or consume
  std::uint32_t unit_pos_ = 0;        // bytes used of the staged unit
  Nanoseconds unit_time_ = 0;
  std::vector<std::uint8_t> reply_;   // small replies and collected lists
  std::vector<std::uint8_t> unit_;    // one staged unit of a stream
  std::vector<std::uint8_t> block_;   // the DRQ block on the wire
  std::uint32_t block_size_ = 0;
  std::uint32_t block_pos_ = 0;
  // A buffered stream: its first sector, where read-ahead must stop, and
  // whether the buffer starts afresh at the phase start (a read elsewhere).
  std::uint32_t stream_lba_ = 0;
  std::uint32_t stream_stop_ = 0;
  bool stream_restart_ = false;
  ReadAhead read_ahead_;

  // Drive state.
  Sense sense_{};
  std::optional<Sense> unit_attention_;
  unsigned packets_received_ = 0;
  unsigned busy_faults_used_ = 0;
  unsigned error_faults_used_ = 0;
  Nanoseconds ready_at_ = 0;  // medium spun up
  Nanoseconds seek_done_at_ = 0;
  std::uint32_t head_lba_ = 0;
};

}  // namespace sim
