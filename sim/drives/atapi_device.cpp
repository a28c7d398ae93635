/*
 * Emulates an ATAPI (PACKET) device behind ATA task-file registers, in virtual time taken from a
 * shared clock. Each host register access first calls catch_up, which runs the one pending event
 * (next_ at next_at_) once it is due; a command thus moves from busy through an optional packet
 * phase and a series of DRQ data blocks to completion, each step scheduled for a later time. Data
 * travels one block at a time through block_, filled from a fixed reply, a stream of units from
 * read_unit, or sectors the read-ahead buffer holds, or drained into reply_ or write_unit for
 * data-out. Failures recorded with fail become sense data and the error register at completion.
 */
#include "sim/drives/atapi_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

constexpr std::uint32_t kIdentifyBytes = 512;
constexpr std::size_t kMaxDrqBlock = 0xFFFF;
constexpr std::size_t kInquiryBytes = 36;
constexpr std::uint8_t kInquiryAdditionalLength = kInquiryBytes - 5;
constexpr std::uint8_t kInquiryRemovable = 0x80;
// ATAPI drives answer ANSI version 0 and "ATAPI version 2, response format 1".
constexpr std::uint8_t kInquiryAnsiVersion = 0x00;
constexpr std::uint8_t kInquiryAtapiFormat = 0x21;
constexpr std::size_t kSenseBytes = 18;
constexpr std::uint8_t kSenseCurrentFixed = 0x70;
constexpr std::uint8_t kSenseInformationValid = 0x80;
constexpr std::uint8_t kSenseAdditionalLength = kSenseBytes - 8;
constexpr std::uint8_t kCheckPowerModeActive = 0xFF;

// IDENTIFY PACKET DEVICE word 0: ATAPI, DRQ within 50 us of the PACKET
// command (so no interrupt for the packet), 12-byte packets.
constexpr std::uint16_t kIdentifyAtapi = 0x8000;
constexpr std::uint16_t kIdentifyRemovable = 0x0080;
constexpr std::uint16_t kIdentifyAcceleratedDrq = 0x0040;

}  // namespace

AtapiDevice::AtapiDevice(Clock& clock, DeviceOptions options) : options_(std::move(options)), clock_(clock) {
  // block_ needs the block size plus one padding byte (see offer_block), and unit_ holds one
  // medium unit, so reserving here avoids growing these buffers during transfers.
  reply_.reserve(kMaxDrqBlock + 1);
  block_.reserve(kMaxDrqBlock + 2);
  unit_.reserve(4096);
  // Power on: BSY through the reset time, the medium spins up meanwhile.
  ready_at_ = clock_.now() + options_.timing.spin_up;
  begin_reset(true);
  schedule(Next::reset_done, clock_.now() + options_.timing.reset_busy);
}

// --- Time --------------------------------------------------------------------

void AtapiDevice::catch_up() {
  // next_ is cleared before its handler runs, leaving the slot free for anything the handler
  // schedules; the loop then also runs such an event if it is already due.
  while (next_ != Next::none && clock_.now() >= next_at_) {
    const Next due = next_;
    next_ = Next::none;
    switch (due) {
      case Next::none: break;
      case Next::reset_done: finish_reset(); break;
      case Next::packet_request:
        phase_ = Phase::packet;
        packet_words_ = 0;
        // CoD with IO clear tells the host to send the command packet; no interrupt is raised for
        // it.
        sector_count_ = interrupt_reason::cod;
        break;
      case Next::data_block: offer_block(); break;
      case Next::completion: complete_command(); break;
    }
  }
}

Nanoseconds AtapiDevice::read_time(std::uint64_t bytes) const {
  const std::uint64_t rate = options_.timing.read_bytes_per_second;
  // A rate of 0 means the transfer takes no time; otherwise 2048 bytes at 1,024,000 bytes per
  // second take kSecond / 500.
  return rate ? bytes * kSecond / rate : 0;
}

Nanoseconds AtapiDevice::write_time(std::uint64_t bytes) const {
  const std::uint64_t rate = options_.timing.write_bytes_per_second;
  return rate ? bytes * kSecond / rate : 0;
}

bool AtapiDevice::medium_ready() const { return medium_state() == MediumState::present && now() >= ready_at_; }

Nanoseconds AtapiDevice::seek_time(std::uint32_t from, std::uint32_t to) const {
  if (from == to) return 0;
  const DriveTiming& t = options_.timing;
  const double distance = from > to ? from - to : to - from;
  const double share = std::min(1.0, distance / std::max<std::uint32_t>(t.full_stroke_blocks, 1));
  const Nanoseconds spread = t.full_stroke_seek > t.seek ? t.full_stroke_seek - t.seek : 0;
  // The time grows with the square root of the distance: with seek 10, full-stroke seek 30,
  // full_stroke_blocks 10000 and a distance of 2500, the share is 0.25 and the result is 10 + 20 ×
  // 0.5 = 20. Distances past a full stroke cost the full-stroke time, and a full_stroke_blocks of
  // 0 is treated as 1.
  return t.seek + static_cast<Nanoseconds>(static_cast<double>(spread) * std::sqrt(share));
}

void AtapiDevice::move_head(std::uint32_t lba, bool with_seek) {
  if (with_seek) {
    // The head goes about other business: reading ahead stops there.
    read_ahead_.drop();
    // The seek is charged through delay, so it adds to the current command's time.
    delay(seek_time(head_lba_, lba));
  }
  head_lba_ = lba;
}

void AtapiDevice::start_background_seek(std::uint32_t lba) {
  read_ahead_.drop();
  // The head is on its way at once: the command goes on, and DSC stays clear in status until
  // seek_done_at_.
  seek_done_at_ = now() + seek_time(head_lba_, lba);
  head_lba_ = lba;
}

void AtapiDevice::medium_changed() {
  unit_attention_ = sense::medium_changed;
  // A new medium has to spin up again, and the next command that reports unit attention fails with
  // medium changed.
  ready_at_ = now() + options_.timing.spin_up;
  read_ahead_.drop();
}

// --- Registers ---------------------------------------------------------------

std::uint8_t AtapiDevice::status() const {
  // While BSY is set no other status bit is shown.
  if (phase_ == Phase::resetting || phase_ == Phase::busy) return ata_status::bsy;
  std::uint8_t value = 0;
  if (drdy_) value |= ata_status::drdy;
  // DSC appears only after the drive has become ready and any background seek has ended.
  if (drdy_ && now() >= seek_done_at_) value |= ata_status::dsc;
  if (phase_ == Phase::packet || phase_ == Phase::data_in || phase_ == Phase::data_out) value |= ata_status::drq;
  if (phase_ == Phase::idle && err_) value |= ata_status::err;
  return value;
}

bool AtapiDevice::busy_or_drq() const { return phase_ != Phase::idle; }

std::uint8_t AtapiDevice::read_register(std::uint8_t offset) {
  catch_up();
  // While BSY is set every command-block register reads as the status.
  if (phase_ == Phase::resetting || phase_ == Phase::busy) {
    // Reading the status register clears a pending interrupt even while BSY hides everything else.
    if (offset == 7) intrq_pending_ = false;
    return status();
  }
  switch (offset) {
    case 1: return error_;
    case 2: return sector_count_;
    case 3: return sector_number_;
    case 4: return byte_count_low_;
    case 5: return byte_count_high_;
    case 6: return drive_select_;
    case 7: intrq_pending_ = false; return status();
    // Offsets this device does not decode read as 0xFF.
    default: return 0xFF;
  }
}

void AtapiDevice::write_register(std::uint8_t offset, std::uint8_t value) {
  catch_up();
  // Drive select is taken at any time, even while BSY or DRQ is set.
  if (offset == 6) {
    drive_select_ = value;
    return;
  }
  if (offset == 7) {
    // DEVICE RESET is how a host frees a hung PACKET device, so it is taken
    // even while BSY or DRQ is set; every other command then is ignored.
    if (value == ata_command::device_reset) {
      intrq_pending_ = false;
      begin_reset(false);
      schedule(Next::reset_done, now() + options_.timing.reset_busy);
    } else if (!busy_or_drq()) {
      run_ata_command(value);
    }
    return;
  }
  // Writes to the other command-block registers are ignored while a command runs or data waits.
  if (busy_or_drq()) return;
  switch (offset) {
    case 1: features_ = value; break;
    case 2: sector_count_ = value; break;
    case 3: sector_number_ = value; break;
    case 4: byte_count_low_ = value; break;
    case 5: byte_count_high_ = value; break;
    default: break;
  }
}

std::uint8_t AtapiDevice::read_alternate_status() {
  catch_up();
  return status();
}

void AtapiDevice::write_device_control(std::uint8_t value) {
  catch_up();
  const bool was_reset = device_control_ & device_control::srst;
  const bool reset = value & device_control::srst;
  device_control_ = value;
  // Only an edge of SRST acts: setting it starts a reset that lasts as long as SRST stays set, and
  // clearing it schedules the end of the reset after reset_busy. Writing the same SRST state again
  // changes nothing.
  if (reset && !was_reset) {
    begin_reset(true);  // held in reset until SRST is released
  } else if (!reset && was_reset) {
    schedule(Next::reset_done, now() + options_.timing.reset_busy);
  }
}

bool AtapiDevice::interrupt_line() {
  catch_up();
  // nIEN masks only the line: the pending interrupt stays, and clearing nIEN later raises the line
  // again.
  return intrq_pending_ && !(device_control_ & device_control::n_ien);
}

void AtapiDevice::hard_reset() {
  catch_up();
  device_control_ = 0;
  begin_reset(true);
  schedule(Next::reset_done, now() + options_.timing.reset_busy);
}

void AtapiDevice::begin_reset(bool clear_dev) {
  reset_transfer();
  read_ahead_.drop();
  // Cancels whatever event was pending, so no half-done command resumes after the reset.
  next_ = Next::none;
  phase_ = Phase::resetting;
  intrq_pending_ = false;
  err_ = false;
  // A soft DEVICE RESET passes false and keeps drive select; power-on, SRST and hard resets clear
  // it.
  if (clear_dev) drive_select_ = 0;
}

void AtapiDevice::show_signature() {
  // The PACKET signature: a host tells an ATAPI device by it.
  sector_count_ = 0x01;
  sector_number_ = 0x01;
  byte_count_low_ = kAtapiSignatureLow;
  byte_count_high_ = kAtapiSignatureHigh;
  error_ = ata_error::diagnostic_passed;
}

void AtapiDevice::finish_reset() {
  phase_ = Phase::idle;
  show_signature();
  features_ = 0;
  // DRDY stays clear after a reset until a command completes, which sets it.
  drdy_ = false;
  err_ = false;
  // This attention is reported by the next command whose rules report unit attention, or by
  // REQUEST SENSE.
  if (options_.unit_attention_after_reset) unit_attention_ = sense::power_on_reset;
}

// --- Data register -----------------------------------------------------------

std::uint16_t AtapiDevice::read_data() {
  catch_up();
  if (phase_ != Phase::data_in) return 0xFFFF;
  // An odd last byte goes out in the low half of the final word.
  const auto word = static_cast<std::uint16_t>(block_[block_pos_] | block_[block_pos_ + 1] << 8);
  block_pos_ += 2;
  // Once the position passes the block size (6 ≥ 5 in that example) the block is done and the
  // device goes busy again.
  if (block_pos_ >= block_size_) block_finished();
  return word;
}

void AtapiDevice::write_data(std::uint16_t value) {
  catch_up();
  const auto low = static_cast<std::uint8_t>(value);
  const auto high = static_cast<std::uint8_t>(value >> 8);
  if (phase_ == Phase::packet) {
    packet_[2 * packet_words_] = low;
    packet_[2 * packet_words_ + 1] = high;
    // The packet is complete once packet_.size() / 2 words have arrived, two bytes per word, low
    // byte first.
    if (++packet_words_ == packet_.size() / 2) packet_complete_received();
  } else if (phase_ == Phase::data_out) {
    block_[block_pos_] = low;
    block_[block_pos_ + 1] = high;
    block_pos_ += 2;
    if (block_pos_ >= block_size_) block_finished();
  }
}

// --- ATA commands ------------------------------------------------------------

void AtapiDevice::run_ata_command(std::uint8_t command) {
  intrq_pending_ = false;
  err_ = false;
  error_ = 0;
  reset_transfer();
  packet_command_ = false;
  // Every ATA command, PACKET included, shows BSY for at least the packet_request time before its
  // next step.
  phase_ = Phase::busy;
  const Nanoseconds soon = now() + options_.timing.packet_request;
  switch (command) {
    case ata_command::packet:
      packet_command_ = true;
      // The byte-count limit is read from the byte-count registers when the command is issued: low
      // 0x00 and high 0x08 give 2048.
      byte_count_limit_ = std::uint32_t{byte_count_high_} << 8 | byte_count_low_;
      schedule(Next::packet_request, soon);
      return;
    case ata_command::identify_packet_device: start_identify(); return;
    case ata_command::identify_device:
    case ata_command::execute_diagnostic:
      // Both leave the signature so that a host looking for a disk learns
      // that a PACKET device is here; IDENTIFY DEVICE is refused.
      show_signature();
      // The refusal is recorded as a failure, so completion sets ERR with ABRT while the signature
      // stays in the registers.
      if (command == ata_command::identify_device) failure_ = sense::invalid_opcode;
      schedule(Next::completion, soon);
      return;
    case ata_command::check_power_mode:
      sector_count_ = kCheckPowerModeActive;
      schedule(Next::completion, soon);
      return;
    case ata_command::set_features:
    case ata_command::idle_immediate:
    case ata_command::standby_immediate:
    case ata_command::sleep: schedule(Next::completion, soon); return;
    default: abort_ata_command(); return;
  }
}

void AtapiDevice::abort_ata_command() {
  failure_ = sense::invalid_opcode;
  // The command still goes through busy and completes with an interrupt; completion turns the
  // failure into ABRT.
  schedule(Next::completion, now() + options_.timing.packet_request);
}

void AtapiDevice::start_identify() {
  std::array<std::uint16_t, kIdentifyBytes / 2> words{};
  auto put_text = [&](std::size_t first_word, std::size_t word_count, std::string_view text) {
    const std::string padded_text = padded(text, word_count * 2);
    for (std::size_t i = 0; i < word_count; ++i) {
      // ATA strings put the first character of each pair in the high byte.
      words[first_word + i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(padded_text[2 * i]) << 8 |
                                                         static_cast<std::uint8_t>(padded_text[2 * i + 1]));
    }
  };
  // The device type's low 5 bits go into bits 8..12 of word 0.
  words[0] = static_cast<std::uint16_t>(kIdentifyAtapi | (device_type() & 0x1F) << 8 | kIdentifyRemovable |
                                        kIdentifyAcceleratedDrq);
  put_text(10, 10, options_.serial);
  put_text(23, 4, options_.revision);
  // The model field has 20 words (40 characters): 8 of vendor and 16 of product, with the rest
  // padded with spaces by put_text.
  std::string model = padded(options_.vendor, 8) + padded(options_.product.empty() ? std::string(default_product())
                                                                                   : options_.product, 16);
  put_text(27, 20, model);
  words[49] = 0x0200;  // LBA
  words[51] = 0x0200;  // PIO mode 2 timing
  words[53] = 0x0002;  // words 64..70 valid
  words[64] = 0x0003;  // PIO modes 3 and 4
  words[67] = 120;
  words[68] = 120;
  words[80] = 0x001E;  // ATA/ATAPI-1..4
  // The words are stored as little-endian bytes, the order the data register hands them out.
  reply_.resize(kIdentifyBytes);
  for (std::size_t i = 0; i < words.size(); ++i) {
    reply_[2 * i] = static_cast<std::uint8_t>(words[i]);
    reply_[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  source_ = Source::reply;
  transfer_bytes_ = kIdentifyBytes;
  schedule(Next::data_block, now() + options_.timing.command_overhead);
}

// --- PACKET commands ---------------------------------------------------------

void AtapiDevice::reset_transfer() {
  source_ = Source::none;
  sink_ = Sink::none;
  transfer_bytes_ = 0;
  transfer_done_ = 0;
  unit_bytes_ = 0;
  unit_index_ = 0;
  unit_pos_ = 0;
  unit_time_ = 0;
  block_size_ = 0;
  block_pos_ = 0;
  stream_restart_ = false;
  failure_.reset();
  failure_after_data_.reset();
  // Sets the default sense for a failed write; stream_out may set a different one for its command.
  write_error_sense_ = sense::write_error;
}

void AtapiDevice::packet_complete_received() {
  ++packets_received_;
  phase_ = Phase::busy;
  reset_transfer();
  // The data or status phase starts no earlier than command_overhead from now; dispatch_packet may
  // push it later while the medium spins up.
  phase_start_ = now() + options_.timing.command_overhead;
  dispatch_packet();
  const FaultPlan& faults = options_.faults;
  // The injected busy delay is added after dispatch, on top of any wait for spin-up. busy_packets
  // of 0 applies it to every packet.
  if (faults.busy_after_packet > 0 && (faults.busy_packets == 0 || busy_faults_used_ < faults.busy_packets)) {
    ++busy_faults_used_;
    phase_start_ += faults.busy_after_packet;
  }
  start_first_phase();
}

bool AtapiDevice::apply_fault_plan() {
  const FaultPlan& faults = options_.faults;
  // packets_received_ already counts this packet, so with answer_from_packet of 3 the first two
  // packets fail with becoming ready.
  if (packets_received_ < faults.answer_from_packet) {
    fail(sense::becoming_ready);
    return true;
  }
  if (!faults.error) return false;
  const std::uint8_t opcode = packet_[0];
  // Without an opcode in the plan, every command except REQUEST SENSE is failed, so the host can
  // still read the injected sense. error_packets of 0 means no limit.
  const bool matches = faults.error_opcode ? opcode == *faults.error_opcode : opcode != scsi_op::request_sense;
  if (!matches || (faults.error_packets != 0 && error_faults_used_ >= faults.error_packets)) return false;
  ++error_faults_used_;
  fail(*faults.error);
  return true;
}

void AtapiDevice::dispatch_packet() {
  if (apply_fault_plan()) return;
  const std::uint8_t opcode = packet_[0];
  const CommandRules* rules = command_rules(opcode);
  if (!rules) {
    fail(sense::invalid_opcode);
    return;
  }
  // Sense data describe the last command; REQUEST SENSE is how they are read.
  if (opcode != scsi_op::request_sense) sense_ = sense::none;
  if (unit_attention_ && rules->reports_unit_attention) {
    fail(*unit_attention_);
    // A unit attention is reported once: the command that reports it fails, and the attention is
    // then cleared.
    unit_attention_.reset();
    return;
  }
  if (rules->needs != Needs::nothing) {
    switch (medium_state()) {
      case MediumState::absent: fail(sense::medium_absent_tray_closed); return;
      case MediumState::tray_open: fail(sense::medium_absent_tray_open); return;
      case MediumState::present: break;
    }
    if (now() < ready_at_) {
      if (rules->needs == Needs::medium_ready) {
        fail(sense::becoming_ready);
        return;
      }
      // Commands that need a medium but not a ready one wait for spin-up instead of failing, by
      // starting their phase no earlier than ready_at_.
      phase_start_ = std::max(phase_start_, ready_at_);
    }
  }
  execute(packet_);
}

void AtapiDevice::fail(const Sense& failure) {
  // The first recorded failure is kept; later ones for the same command are dropped.
  if (!failure_) failure_ = failure;
}

void AtapiDevice::reply(std::span<const std::uint8_t> data, std::uint32_t allocation) {
  reply_.assign(data.begin(), data.end());
  source_ = Source::reply;
  // The host gets no more than its allocation length: a 36-byte INQUIRY answer with an allocation
  // of 5 sends 5 bytes.
  transfer_bytes_ = std::min<std::uint32_t>(static_cast<std::uint32_t>(data.size()), allocation);
}

void AtapiDevice::stream_in(std::uint32_t units, std::uint32_t unit_bytes, Nanoseconds unit_time) {
  source_ = Source::stream;
  unit_bytes_ = unit_bytes;
  unit_time_ = unit_time;
  unit_index_ = 0;
  // Setting the position to the unit's end marks the staging buffer as used up, so fill_block
  // reads unit 0 before copying anything.
  unit_pos_ = unit_bytes;  // nothing staged yet
  unit_.resize(unit_bytes);
  transfer_bytes_ = units * unit_bytes;
}

void AtapiDevice::stream_sectors_in(std::uint32_t lba, std::uint32_t count, std::uint32_t unit_bytes,
                                    Nanoseconds sector_time, std::uint32_t stop_lba) {
  const bool hit = read_ahead_.holds(lba, now());
  if (hit) {
    // On a hit the read-ahead carries on from where it was; a miss drops the buffer and charges a
    // seek from the head's position.
    read_ahead_.follow(lba, stop_lba, now());
  } else {
    read_ahead_.drop();
    delay(seek_time(head_lba_, lba));
  }
  // After the command the head sits just past the last sector read.
  head_lba_ = lba + count;
  source_ = Source::buffered;
  unit_bytes_ = unit_bytes;
  unit_time_ = sector_time;
  unit_index_ = 0;
  unit_pos_ = unit_bytes;  // nothing staged yet
  unit_.resize(unit_bytes);
  transfer_bytes_ = count * unit_bytes;
  stream_lba_ = lba;
  stream_stop_ = stop_lba;
  // A miss starts reading at the phase start, when seek and any hold-up are over.
  stream_restart_ = !hit;
}

void AtapiDevice::collect_out(std::uint32_t bytes) {
  sink_ = Sink::collect;
  reply_.assign(bytes, 0);
  transfer_bytes_ = bytes;
}

void AtapiDevice::stream_out(std::uint32_t units, std::uint32_t unit_bytes, Nanoseconds unit_time,
                             const Sense& write_error_sense) {
  // unit_pos_ starts at 0 because the host fills the staging unit before it is written.
  read_ahead_.drop();  // the head writes; what it read ahead is behind it
  sink_ = Sink::stream;
  unit_bytes_ = unit_bytes;
  unit_time_ = unit_time;
  unit_index_ = 0;
  unit_pos_ = 0;
  unit_.resize(unit_bytes);
  transfer_bytes_ = units * unit_bytes;
  write_error_sense_ = write_error_sense;
}

bool AtapiDevice::read_unit(std::uint32_t, std::span<std::uint8_t>) { return false; }

Nanoseconds AtapiDevice::data_out_hold(std::uint32_t bytes) const {
  // The hold covers every unit the block touches, rounded up: 3000 bytes with 2048-byte units hold
  // for two unit times.
  return unit_bytes_ ? unit_time_ * ((bytes + unit_bytes_ - 1) / unit_bytes_) : 0;
}
bool AtapiDevice::write_unit(std::uint32_t, std::span<const std::uint8_t>) { return false; }
void AtapiDevice::accept_parameter_list(const Cdb& cdb, std::span<const std::uint8_t> list) {
  // Only a MODE SELECT(10) parameter list is parsed; any other collected list is dropped.
  if (cdb[0] == scsi_op::mode_select10) accept_mode_pages(list);
}

std::span<std::uint8_t> AtapiDevice::mode_page(std::uint8_t) { return {}; }

void AtapiDevice::start_first_phase() {
  if (source_ == Source::buffered && stream_restart_) {
    // A read-ahead miss restarts reading at the phase start, after any seek, spin-up or injected
    // hold.
    read_ahead_.restart(stream_lba_, stream_stop_, phase_start_, unit_time_, options_.timing.read_ahead_sectors);
  }
  const bool has_data = (source_ != Source::none || sink_ != Sink::none) && transfer_bytes_ > 0;
  // A PIO data phase needs a byte-count limit: drives abort a command that
  // would move data under a limit of 0 rather than guess one.
  if (has_data && packet_command_ && byte_count_limit_ == 0 && !failure_) failure_ = sense::invalid_field_in_cdb;
  if (failure_ || !has_data) {
    schedule(Next::completion, phase_start_);
    return;
  }
  if (source_ == Source::buffered) {
    schedule_buffered_block(phase_start_);
    return;
  }
  Nanoseconds ready = phase_start_;
  if (source_ == Source::stream) {
    const std::uint32_t first = next_block_size();
    // A stream's first block is ready only once the units it covers have been read: a 4096-byte
    // block of 2048-byte units is ready two unit times after the phase start.
    ready += unit_time_ * ((first + unit_bytes_ - 1) / unit_bytes_);
  }
  schedule(Next::data_block, ready);
}

std::uint32_t AtapiDevice::next_block_size() const {
  const std::uint32_t remaining = transfer_bytes_ - transfer_done_;
  // Non-PACKET commands move at most 512 bytes per DRQ block.
  if (!packet_command_) return std::min(remaining, kIdentifyBytes);
  // A limit of 0 never gets here: such a command was aborted before its data phase.
  std::uint32_t cap = byte_count_limit_;
  if (options_.max_drq_bytes) cap = std::min(cap, options_.max_drq_bytes);
  if (remaining <= cap) return remaining;  // the last block may be odd
  std::uint32_t block = std::max<std::uint32_t>(cap & ~1u, 2);
  // Blocks are even and at least 2 bytes, and hold whole units when the limit allows one: with
  // limit 0xFFFF and 2352-byte units, 65534 is cut to 27 units, 63504 bytes.
  if (unit_bytes_ && block >= unit_bytes_) block -= block % unit_bytes_;
  return std::min(block, remaining);
}

// --- Buffered sector streams --------------------------------------------------

std::uint32_t AtapiDevice::stream_units_buffered(Nanoseconds t) {
  const std::uint32_t end = read_ahead_.buffered_end(t);
  if (end <= stream_lba_) return 0;
  // Counts the units from stream_lba_ that the buffer holds by time t, no more than the transfer
  // needs.
  return std::min(end - stream_lba_, transfer_bytes_ / unit_bytes_);
}

// The next block holds whole buffered sectors up to what the byte count
// allows; a limit below one sector makes blocks of that size, each waiting
// until all of it is buffered.
std::uint32_t AtapiDevice::buffered_block_size(std::uint32_t units_ready) const {
  const std::uint64_t buffered = std::uint64_t{units_ready} * unit_bytes_;
  const std::uint64_t ready = buffered > transfer_done_ ? buffered - transfer_done_ : 0;
  const std::uint32_t limit = next_block_size();
  if (ready >= limit) return limit;
  // A limit smaller than one unit gives 0 until a whole limit's worth is buffered; offer_block
  // treats 0 as a lost stream.
  if (limit < unit_bytes_) return 0;
  // Otherwise only whole buffered units go out: with 2048-byte units, 3 buffered, 2048 bytes
  // already sent and a limit of 8192, the block is 4096 bytes.
  return static_cast<std::uint32_t>(ready - ready % unit_bytes_);
}

std::uint32_t AtapiDevice::units_for_next_block() const {
  const std::uint32_t limit = next_block_size();
  const std::uint64_t smallest = limit >= unit_bytes_ ? unit_bytes_ : limit;
  // The next block needs the units covering what has been sent plus its smallest size: 4096 bytes
  // sent with 2048-byte units and a limit of 8192 give 3 units, so sector stream_lba_ + 2 must be
  // buffered.
  return static_cast<std::uint32_t>((transfer_done_ + smallest + unit_bytes_ - 1) / unit_bytes_);
}

Nanoseconds AtapiDevice::next_buffered_block_at() const {
  return read_ahead_.ready_at(stream_lba_ + units_for_next_block() - 1);
}

void AtapiDevice::release_taken_sectors() {
  // Tells the read-ahead which sectors the host has taken, so it can go on reading past them.
  read_ahead_.follow(stream_lba_ + transfer_done_ / unit_bytes_, stream_stop_, now());
}

void AtapiDevice::schedule_buffered_block(Nanoseconds not_before) {
  const Nanoseconds at = next_buffered_block_at();
  // kNever means the sectors still due will never arrive, and the command completes with a read
  // error.
  if (at == ReadAhead::kNever) {
    lose_buffered_stream();
    schedule(Next::completion, not_before);
    return;
  }
  schedule(Next::data_block, std::max(not_before, at));
}

// The buffer went away under a read (the disc left the drive): the sectors
// still due never come, so the command ends with a read error.
void AtapiDevice::lose_buffered_stream() { fail(sense::unrecovered_read_error); }

void AtapiDevice::offer_block() {
  if (source_ == Source::buffered) {
    block_size_ = buffered_block_size(stream_units_buffered(now()));
    if (block_size_ == 0) {
      lose_buffered_stream();
      complete_command();
      return;
    }
  } else {
    block_size_ = next_block_size();
  }
  block_pos_ = 0;
  // The extra zero byte lets read_data and write_data take a whole word at an odd block's end
  // without leaving the buffer.
  block_.assign(block_size_ + 1, 0);
  if (source_ != Source::none) {
    fill_block();
    phase_ = Phase::data_in;
    // IO set and CoD clear tell the host that data comes from the device; data-out leaves both
    // clear.
    if (packet_command_) sector_count_ = interrupt_reason::io;
  } else {
    phase_ = Phase::data_out;
    sector_count_ = 0;
  }
  if (packet_command_) {
    byte_count_low_ = static_cast<std::uint8_t>(block_size_);
    byte_count_high_ = static_cast<std::uint8_t>(block_size_ >> 8);
  }
  // Each data block raises its own interrupt.
  intrq_pending_ = true;
}

void AtapiDevice::fill_block() {
  if (source_ == Source::reply) {
    std::memcpy(block_.data(), reply_.data() + transfer_done_, block_size_);
    return;
  }
  for (std::uint32_t filled = 0; filled < block_size_;) {
    if (unit_pos_ == unit_bytes_) {
      if (!read_unit(unit_index_, unit_)) {
        std::fill(unit_.begin(), unit_.end(), std::uint8_t{0});
        // A unit that cannot be read is sent as zeros, and the read error is reported only after
        // the data, at completion.
        if (!failure_after_data_) failure_after_data_ = sense::unrecovered_read_error;
      }
      ++unit_index_;
      unit_pos_ = 0;
    }
    const std::uint32_t piece = std::min(unit_bytes_ - unit_pos_, block_size_ - filled);
    std::memcpy(block_.data() + filled, unit_.data() + unit_pos_, piece);
    unit_pos_ += piece;
    filled += piece;
  }
}

void AtapiDevice::drain_block() {
  if (sink_ == Sink::collect) {
    std::memcpy(reply_.data() + transfer_done_, block_.data(), block_size_);
    // The parameter list is acted on only after its last block has arrived.
    if (transfer_done_ + block_size_ == transfer_bytes_) accept_parameter_list(packet_, reply_);
    return;
  }
  // Once a write fails, the rest of the block is not written.
  for (std::uint32_t used = 0; used < block_size_ && !failure_;) {
    const std::uint32_t piece = std::min(unit_bytes_ - unit_pos_, block_size_ - used);
    std::memcpy(unit_.data() + unit_pos_, block_.data() + used, piece);
    unit_pos_ += piece;
    used += piece;
    if (unit_pos_ == unit_bytes_) {
      if (!write_unit(unit_index_, unit_)) fail(write_error_sense_);
      ++unit_index_;
      unit_pos_ = 0;
    }
  }
}

void AtapiDevice::block_finished() {
  const bool out = phase_ == Phase::data_out;
  if (out) drain_block();
  transfer_done_ += block_size_;
  phase_ = Phase::busy;
  if (source_ == Source::buffered) release_taken_sectors();
  const Nanoseconds gap = now() + options_.timing.block_gap;
  // After a data-out block to a stream the device stays busy while it writes the units the block
  // covered.
  const Nanoseconds written = out && sink_ == Sink::stream ? data_out_hold(block_size_) : 0;
  if (failure_ || transfer_done_ >= transfer_bytes_) {
    schedule(Next::completion, gap + written);
    return;
  }
  if (source_ == Source::buffered) {
    schedule_buffered_block(gap);
    return;
  }
  Nanoseconds ready = gap + written;
  if (source_ == Source::stream) {
    // The drive reads ahead at its own pace from the phase start on.
    const std::uint64_t through = transfer_done_ + next_block_size();
    // A stream's next block waits until the drive, reading at its own pace since the phase start,
    // has read through that block's end.
    ready = std::max(ready, phase_start_ + unit_time_ * ((through + unit_bytes_ - 1) / unit_bytes_));
  }
  schedule(Next::data_block, ready);
}

void AtapiDevice::complete_command() {
  phase_ = Phase::idle;
  drdy_ = true;
  const bool had_data = source_ != Source::none || sink_ != Sink::none;
  const std::optional<Sense> failure = failure_ ? failure_ : failure_after_data_;
  err_ = failure.has_value();
  if (!packet_command_) {
    if (err_) error_ = ata_error::abrt;
    // PIO data-in ends without a further interrupt; non-data commands interrupt.
    if (!had_data || err_) intrq_pending_ = true;
    return;
  }
  // IO and CoD both set tell the host that the command is done and status is ready.
  sector_count_ = interrupt_reason::io | interrupt_reason::cod;
  if (failure) {
    sense_ = *failure;
    // The sense key goes into the high nibble of the error register: key 2 gives 0x20, plus ABRT
    // when the key is illegal_request.
    error_ = static_cast<std::uint8_t>(failure->key << 4 |
                                       (failure->key == sense_key::illegal_request ? ata_error::abrt : 0));
  } else {
    error_ = 0;
  }
  intrq_pending_ = true;
}

// --- Shared handlers ---------------------------------------------------------

std::string AtapiDevice::padded(std::string_view text, std::size_t width) const {
  // Longer text is cut to the width; shorter text is padded with spaces.
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

void AtapiDevice::handle_request_sense(const Cdb& cdb) {
  Sense reported = sense_;
  // With no sense of its own, REQUEST SENSE reports a waiting unit attention and uses it up.
  if (reported.key == sense_key::no_sense && unit_attention_) {
    reported = *unit_attention_;
    unit_attention_.reset();
  }
  std::array<std::uint8_t, kSenseBytes> data{};
  data[0] = kSenseCurrentFixed | (reported.information ? kSenseInformationValid : 0);
  data[2] = reported.key;
  // The information field is stored big-endian in bytes 3..6, and the valid bit in byte 0 is set
  // only when there is one.
  if (reported.information) put_be32(data, 3, *reported.information);
  data[7] = kSenseAdditionalLength;
  data[12] = reported.asc;
  data[13] = reported.ascq;
  reply(data, cdb[4]);
  // Sense is read once; a second REQUEST SENSE reports no sense.
  sense_ = sense::none;
}

void AtapiDevice::handle_inquiry(const Cdb& cdb) {
  constexpr std::uint8_t kEvpd = 0x01;
  // Only the standard INQUIRY page is given; a request for vital product data is refused.
  if (cdb[1] & kEvpd) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  std::array<std::uint8_t, kInquiryBytes> data{};
  data[0] = options_.inquiry_peripheral.value_or(device_type());
  data[1] = kInquiryRemovable;
  data[2] = kInquiryAnsiVersion;
  data[3] = kInquiryAtapiFormat;
  data[4] = kInquiryAdditionalLength;
  const std::string text = padded(options_.vendor, 8) +
                           padded(options_.product.empty() ? std::string(default_product()) : options_.product, 16) +
                           padded(options_.revision, 4);
  // 8 + 16 + 4 characters fill bytes 8..35, the end of the 36-byte answer.
  std::memcpy(data.data() + 8, text.data(), text.size());
  reply(data, cdb[4]);
}

}  // namespace sim

namespace sim {
namespace {
constexpr std::size_t kModeHeaderBytes = 8;
constexpr std::size_t kModeHeader6Bytes = 4;
constexpr std::uint8_t kPageCodeMask = 0x3F;
constexpr std::uint8_t kAllPages = 0x3F;
enum class PageControl : std::uint8_t { current = 0, changeable = 1, defaults = 2, saved = 3 };
}  // namespace

// MODE SENSE(10) takes its allocation length from CDB bytes 7..8.
void AtapiDevice::handle_mode_sense10(const Cdb& cdb) { answer_mode_sense(cdb, kModeHeaderBytes, be16(cdb, 7)); }

// MODE SENSE(6): byte 1 holds only DBD (bit 3), byte 3 is reserved; drives
// of the kind refuse a block with anything else set there.
void AtapiDevice::handle_mode_sense6(const Cdb& cdb) {
  constexpr std::uint8_t kDisableBlockDescriptors = 0x08;
  if (!options_.lenient_cdbs && ((cdb[1] & ~kDisableBlockDescriptors) != 0 || cdb[3] != 0)) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  answer_mode_sense(cdb, kModeHeader6Bytes, cdb[4]);
}

void AtapiDevice::answer_mode_sense(const Cdb& cdb, std::size_t header_bytes, std::uint32_t allocation) {
  // Byte 2 holds the page control in bits 6..7 and the page code in bits 0..5.
  const auto control = static_cast<PageControl>(cdb[2] >> 6);
  const std::uint8_t code = cdb[2] & kPageCodeMask;
  if (control == PageControl::saved) {
    fail(sense::saving_not_supported);
    return;
  }
  std::array<std::uint8_t, 1024> data{};
  std::size_t size = header_bytes;
  auto append = [&](std::uint8_t page_code) {
    std::span<std::uint8_t> page = mode_page(page_code);
    // A page the device does not have, or one that would overflow the 1024-byte answer, is not
    // added.
    if (page.empty() || size + page.size() > data.size()) return false;
    std::copy(page.begin(), page.end(), data.begin() + static_cast<std::ptrdiff_t>(size));
    if (control == PageControl::changeable) {
      // Every parameter of a changeable page may be changed; none of the others.
      const std::uint8_t mask = mode_page_changeable(page_code) ? 0xFF : 0x00;
      // The first two bytes, page code and length, are kept; only the parameters become the mask.
      std::fill(data.begin() + static_cast<std::ptrdiff_t>(size + 2),
                data.begin() + static_cast<std::ptrdiff_t>(size + page.size()), mask);
    }
    size += page.size();
    return true;
  };
  if (code == kAllPages) {
    // A request for all pages skips page codes that have no page; a single unknown page is
    // refused.
    for (std::uint8_t page_code : mode_page_codes()) append(page_code);
  } else if (!append(code)) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  if (header_bytes == kModeHeaderBytes) {
    // The mode data length excludes its own field: an 8-byte header with one 20-byte page gives
    // size 28 and length 26. No block descriptor is added, so the descriptor length stays 0.
    put_be16(data, 0, static_cast<std::uint32_t>(size - 2));
    data[2] = mode_medium_type();
    data[3] = mode_device_specific();
  } else {
    // The 6-byte header's length excludes its one length byte and is capped at 0xFF.
    data[0] = static_cast<std::uint8_t>(std::min<std::size_t>(size - 1, 0xFF));
    data[1] = mode_medium_type();
    data[2] = mode_device_specific();
  }
  reply(std::span(data).first(size), allocation);
}

// The drive keeps no saved pages: SP=1 is refused before any data moves.
void AtapiDevice::handle_mode_select10(const Cdb& cdb) {
  constexpr std::uint8_t kSavePages = 0x01;
  if (!options_.lenient_cdbs && (cdb[1] & kSavePages) != 0) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  const std::uint16_t length = be16(cdb, 7);
  // A parameter list length of 0 means no data phase, and nothing changes.
  if (length > 0) collect_out(length);
}

void AtapiDevice::accept_mode_pages(std::span<const std::uint8_t> list) {
  if (list.size() < kModeHeaderBytes) {
    fail(sense::invalid_field_in_parameters);
    return;
  }
  // Pages start after the 8-byte header and the block descriptors, whose length is in bytes 6..7.
  std::size_t at = kModeHeaderBytes + be16(list, 6);
  while (at + 2 <= list.size()) {
    const std::uint8_t code = list[at] & kPageCodeMask;
    const std::size_t page_bytes = std::size_t{list[at + 1]} + 2;
    std::span<std::uint8_t> page = mode_page(code);
    // Each page must exist, be changeable and have exactly its own size; pages accepted before a
    // rejected one stay copied.
    if (page.empty() || !mode_page_changeable(code) || page.size() != page_bytes || at + page_bytes > list.size()) {
      fail(sense::invalid_field_in_parameters);
      return;
    }
    std::copy(list.begin() + static_cast<std::ptrdiff_t>(at + 2),
              list.begin() + static_cast<std::ptrdiff_t>(at + page_bytes), page.begin() + 2);
    at += page_bytes;
  }
}

// --- Shared medium handlers ------------------------------------------------

void AtapiDevice::seek_within(const Cdb& cdb, std::uint32_t blocks) {
  const std::uint32_t lba = be32(cdb, 2);
  // LBAs at or beyond the block count are refused; with a count of 0, LBA 0 is still accepted.
  if (lba >= std::max<std::uint32_t>(blocks, 1)) {
    fail(sense::lba_out_of_range);
    return;
  }
  start_background_seek(lba);
}

// Unlike SEEK, REZERO charges the seek to the command's own time.
void AtapiDevice::handle_rezero(const Cdb&) { move_head(0, true); }

// Only bit 0 of byte 4 is read.
void AtapiDevice::handle_prevent_allow(const Cdb& cdb) { prevent_removal_ = cdb[4] & 0x01; }

}  // namespace sim
