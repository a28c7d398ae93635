#include "sim/drives/ls120_drive.h"

#include <algorithm>
#include <vector>

namespace sim {
namespace {

constexpr CommandRules kAlways{Needs::nothing, true};
constexpr CommandRules kNoAttention{Needs::nothing, false};
constexpr CommandRules kMedium{Needs::medium, true};
constexpr CommandRules kMediumNow{Needs::medium_ready, true};

constexpr std::uint8_t kPageErrorRecovery = 0x01;
constexpr std::uint8_t kPageFlexibleDisk = 0x05;
constexpr std::uint8_t kPageMediumTypes = 0x0B;
constexpr std::uint8_t kWriteProtect = 0x80;

constexpr std::uint8_t kMediumLs120 = 0x30;
constexpr std::uint8_t kMediumHighDensity = 0x20;
constexpr std::uint8_t kMediumDoubleDensity = 0x10;
constexpr std::uint64_t kLs120MinimumBytes = 100ull * 1000 * 1000;
constexpr std::uint64_t kHighDensityMinimumBytes = 1000ull * 1000;

// Geometry the flexible disk page reports.
constexpr std::uint8_t kHeads = 8;
constexpr std::uint8_t kSectorsPerTrack = 32;
constexpr std::uint16_t kTransferRateKbits = 0x01F4;
constexpr std::uint16_t kRotationRpm = 720;

// READ FORMAT CAPACITIES descriptor types.
constexpr std::uint8_t kFormattedMedia = 0x02;
constexpr std::uint8_t kNoMedia = 0x03;
constexpr std::uint32_t kLs120Blocks = 246528;

}  // namespace

Ls120Drive::Ls120Drive(Clock& clock, Ls120Options options)
    : AtapiDevice(clock, options.device), ls120_(std::move(options)) {
  if (!ls120_.image.empty()) insert(ls120_.image, ls120_.write_protected);
  // The disk that was in the drive at power-on is no news.
  clear_unit_attention();
  build_pages();
}

bool Ls120Drive::insert(const std::filesystem::path& image, bool write_protected) {
  auto file = std::make_unique<ImageFile>(image, write_protected ? ImageFile::Access::read_only
                                                                 : ImageFile::Access::read_write);
  if (!file->is_open()) {
    disk_.reset();
    blocks_ = 0;
    build_pages();
    return false;
  }
  blocks_ = static_cast<std::uint32_t>(file->size() / kBlockBytes);
  disk_ = std::move(file);
  write_protected_ = write_protected;
  medium_changed();
  build_pages();
  return true;
}

bool Ls120Drive::eject() {
  if (prevent_removal_) return false;
  disk_.reset();
  blocks_ = 0;
  medium_removed();
  build_pages();
  return true;
}

// --- Command table -----------------------------------------------------------

std::span<const Command<Ls120Drive>> Ls120Drive::commands() {
  static constexpr Command<Ls120Drive> kTable[] = {
      {scsi_op::test_unit_ready, kMediumNow, &Ls120Drive::handle_test_unit_ready},
      {scsi_op::rezero_unit, kMedium, &Ls120Drive::handle_rezero},
      {scsi_op::request_sense, kNoAttention, &Ls120Drive::handle_request_sense},
      {scsi_op::inquiry, kNoAttention, &Ls120Drive::handle_inquiry},
      {scsi_op::start_stop_unit, kAlways, &Ls120Drive::handle_start_stop},
      {scsi_op::prevent_allow, kAlways, &Ls120Drive::handle_prevent_allow},
      {scsi_op::read_format_capacities, kAlways, &Ls120Drive::handle_read_format_capacities},
      {scsi_op::ls120_format, kMedium, &Ls120Drive::handle_format},
      {scsi_op::read_capacity, kMedium, &Ls120Drive::handle_read_capacity},
      {scsi_op::read10, kMedium, &Ls120Drive::handle_read10},
      {scsi_op::write10, kMedium, &Ls120Drive::handle_write10},
      {scsi_op::seek10, kMedium, &Ls120Drive::handle_seek10},
      {scsi_op::write_verify10, kMedium, &Ls120Drive::handle_write10},
      {scsi_op::verify10, kMedium, &Ls120Drive::handle_verify10},
      {scsi_op::mode_select10, kAlways, &Ls120Drive::handle_mode_select10},
      {scsi_op::mode_sense10, kAlways, &Ls120Drive::handle_mode_sense10},
  };
  return kTable;
}

const CommandRules* Ls120Drive::command_rules(std::uint8_t opcode) const {
  const Command<Ls120Drive>* row = find_command(commands(), opcode);
  return row ? &row->rules : nullptr;
}

void Ls120Drive::execute(const Cdb& cdb) { (this->*find_command(commands(), cdb[0])->run)(cdb); }

// --- Data --------------------------------------------------------------------

bool Ls120Drive::check_range(std::uint32_t lba, std::uint32_t count) {
  if (std::uint64_t{lba} + count > blocks_) {
    fail(sense::lba_out_of_range);
    return false;
  }
  return true;
}

std::uint32_t Ls120Drive::good_blocks(std::uint32_t lba, std::uint32_t count, const Sense& bad_sense) {
  const auto& bad = options_.faults.bad_sectors;
  if (!bad || bad->count == 0 || count == 0) return count;
  const std::uint64_t end = std::uint64_t{lba} + count;
  if (bad->first >= end || std::uint64_t{bad->first} + bad->count <= lba) return count;
  const std::uint32_t first_bad = std::max(bad->first, lba);
  Sense failure = bad_sense;
  failure.information = first_bad;
  fail_after_data(failure);
  return first_bad - lba;
}

bool Ls120Drive::read_unit(std::uint32_t index, std::span<std::uint8_t> out) {
  return disk_ && disk_->read_at(std::uint64_t{transfer_lba_ + index} * kBlockBytes, out.first(kBlockBytes));
}

bool Ls120Drive::write_unit(std::uint32_t index, std::span<const std::uint8_t> data) {
  return disk_ && disk_->write_at(std::uint64_t{transfer_lba_ + index} * kBlockBytes, data.first(kBlockBytes));
}

void Ls120Drive::handle_read10(const Cdb& cdb) {
  const std::uint32_t lba = be32(cdb, 2);
  const std::uint32_t count = be16(cdb, 7);
  if (!check_range(lba, count)) return;
  const std::uint32_t good = good_blocks(lba, count, sense::unrecovered_read_error);
  transfer_lba_ = lba;
  move_head(lba, true);
  stream_in(good, kBlockBytes, read_time(kBlockBytes));
  move_head(lba + good, false);
}

void Ls120Drive::start_write(std::uint32_t lba, std::uint32_t count) {
  if (write_protected_ || !disk_->writable()) {
    fail(sense::write_protected);
    return;
  }
  if (!check_range(lba, count)) return;
  const std::uint32_t good = good_blocks(lba, count, sense::write_error);
  transfer_lba_ = lba;
  move_head(lba, true);
  stream_out(good, kBlockBytes, write_time(kBlockBytes));
  move_head(lba + good, false);
}

void Ls120Drive::handle_write10(const Cdb& cdb) { start_write(be32(cdb, 2), be16(cdb, 7)); }

void Ls120Drive::handle_verify10(const Cdb& cdb) {
  const std::uint32_t lba = be32(cdb, 2);
  const std::uint32_t count = be16(cdb, 7);
  if (!check_range(lba, count)) return;
  const std::uint32_t good = good_blocks(lba, count, sense::unrecovered_read_error);
  move_head(lba, true);
  delay(read_time(std::uint64_t{good} * kBlockBytes));
  move_head(lba + good, false);
}

void Ls120Drive::handle_seek10(const Cdb& cdb) { seek_within(cdb, blocks_); }

void Ls120Drive::handle_start_stop(const Cdb& cdb) {
  constexpr std::uint8_t kLoadEject = 0x02;
  constexpr std::uint8_t kStart = 0x01;
  if ((cdb[4] & (kLoadEject | kStart)) == kLoadEject && !eject()) fail(sense::removal_prevented);
}

void Ls120Drive::handle_read_capacity(const Cdb&) {
  std::array<std::uint8_t, 8> data{};
  put_be32(data, 0, blocks_ ? blocks_ - 1 : 0);
  put_be32(data, 4, kBlockBytes);
  reply(data, static_cast<std::uint32_t>(data.size()));
}

void Ls120Drive::handle_read_format_capacities(const Cdb& cdb) {
  std::array<std::uint8_t, 12> data{};
  data[3] = 8;  // one capacity descriptor
  put_be32(data, 4, disk_ ? blocks_ : kLs120Blocks);
  data[8] = disk_ ? kFormattedMedia : kNoMedia;
  data[9] = 0;
  put_be16(data, 10, kBlockBytes);
  reply(data, be16(cdb, 7));
}

void Ls120Drive::handle_format(const Cdb&) {
  if (write_protected_ || !disk_->writable()) {
    fail(sense::write_protected);
    return;
  }
  // Formatting leaves every block zero.
  std::vector<std::uint8_t> zeros(64 * kBlockBytes, 0);
  for (std::uint64_t offset = 0; offset < std::uint64_t{blocks_} * kBlockBytes; offset += zeros.size()) {
    const std::uint64_t piece = std::min<std::uint64_t>(zeros.size(), std::uint64_t{blocks_} * kBlockBytes - offset);
    disk_->write_at(offset, std::span(zeros).first(static_cast<std::size_t>(piece)));
  }
  delay(ls120_.format_time);
}

// --- Mode pages --------------------------------------------------------------

void Ls120Drive::build_pages() {
  page_error_recovery_ = {kPageErrorRecovery, 0x0A, 0xC0, 0x03, 0, 0, 0, 0, 0x03, 0, 0, 0};
  page_flexible_disk_ = {};
  page_flexible_disk_[0] = kPageFlexibleDisk;
  page_flexible_disk_[1] = static_cast<std::uint8_t>(page_flexible_disk_.size() - 2);
  put_be16(page_flexible_disk_, 2, kTransferRateKbits);
  page_flexible_disk_[4] = kHeads;
  page_flexible_disk_[5] = kSectorsPerTrack;
  put_be16(page_flexible_disk_, 6, kBlockBytes);
  put_be16(page_flexible_disk_, 8, blocks_ / (kHeads * kSectorsPerTrack));
  put_be16(page_flexible_disk_, 28, kRotationRpm);

  std::array<std::uint8_t, 4> types{};
  switch (mode_medium_type()) {
    case kMediumLs120: types = {0x31, 0, 0, 0}; break;
    case kMediumHighDensity: types = {0x24, 0x26, 0, 0}; break;
    case kMediumDoubleDensity: types = {0x11, 0, 0, 0}; break;
    default: break;
  }
  if (ls120_.supported_types) types = *ls120_.supported_types;
  page_medium_types_ = {kPageMediumTypes, 0x06, 0, 0, types[0], types[1], types[2], types[3]};
}

std::span<std::uint8_t> Ls120Drive::mode_page(std::uint8_t code) {
  switch (code) {
    case kPageErrorRecovery: return page_error_recovery_;
    case kPageFlexibleDisk: return page_flexible_disk_;
    case kPageMediumTypes: return page_medium_types_;
    default: return {};
  }
}

std::span<const std::uint8_t> Ls120Drive::mode_page_codes() const {
  static constexpr std::uint8_t kCodes[] = {kPageErrorRecovery, kPageFlexibleDisk, kPageMediumTypes};
  return kCodes;
}

bool Ls120Drive::mode_page_changeable(std::uint8_t code) const { return code == kPageErrorRecovery; }

std::uint8_t Ls120Drive::mode_medium_type() const {
  if (!disk_) return 0x00;
  if (ls120_.medium_type) return *ls120_.medium_type;
  const std::uint64_t bytes = std::uint64_t{blocks_} * kBlockBytes;
  if (bytes >= kLs120MinimumBytes) return kMediumLs120;
  return bytes >= kHighDensityMinimumBytes ? kMediumHighDensity : kMediumDoubleDensity;
}

std::uint8_t Ls120Drive::mode_device_specific() const { return write_protected_ ? kWriteProtect : 0; }

}  // namespace sim
