/*
 * Models an LS-120 drive on top of AtapiDevice. insert and the constructor choose a medium
 * geometry, either from the image size or from the unformatted medium passed in, open the image
 * and rebuild the mode pages. execute dispatches through a table of opcode, readiness rules and
 * handler, and refuses anything that needs the medium while a format runs. Data commands check the
 * range against blocks_, cut the count at the first planned bad block and stream whole kBlockBytes
 * blocks, timed by the medium's rotation and head stepping. The vendor format command remakes the
 * image at the medium's size and leaves the drive formatting until format_done_at_, and REQUEST
 * SENSE reports its progress.
 */
#include "sim/drives/ls120_drive.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace sim {
namespace {

// Rows need nothing, a medium, or a ready medium; the second flag is false only in kNoAttention,
// the rule of the REQUEST SENSE and INQUIRY rows.
constexpr CommandRules kAlways{Needs::nothing, true};
constexpr CommandRules kNoAttention{Needs::nothing, false};
constexpr CommandRules kMedium{Needs::medium, true};
constexpr CommandRules kMediumNow{Needs::medium_ready, true};

constexpr std::uint8_t kPageErrorRecovery = 0x01;
constexpr std::uint8_t kPageFlexibleDisk = 0x05;
constexpr std::uint8_t kPageMediumTypes = 0x0B;
constexpr std::uint8_t kWriteProtect = 0x80;

// The vendor command's byte 6: what it is to do.
constexpr std::size_t kVendorFormatCodeByte = 2;
// kActionFormat and kActionRelease are the two values of this byte that the handler accepts.
constexpr std::size_t kVendorActionByte = 6;
constexpr std::uint8_t kActionFormat = 0x29;
constexpr std::uint8_t kActionRelease = 0x21;  // hand the drive back; nothing to do here

// Formatting writes, erases and verifies each track: three turns, then a step.
constexpr unsigned kFormatTurnsPerTrack = 3;

constexpr Sense kFormatInProgress{sense_key::not_ready, 0x04, 0x04};
constexpr Sense kUnknownFormat{sense_key::medium_error, 0x30, 0x01};

// READ FORMAT CAPACITIES descriptor types.
constexpr std::uint8_t kUnformattedMedia = 0x01;
constexpr std::uint8_t kFormattedMedia = 0x02;
constexpr std::uint8_t kNoMedia = 0x03;

// Sense-key-specific bytes of fixed-format sense: the progress of a format.
constexpr std::size_t kSenseBytes = 18;
// The progress value fills bytes 16 and 17, right after this byte, as a fraction of
// kProgressScale.
constexpr std::size_t kSenseKeySpecific = 15;
constexpr std::uint8_t kSenseKeySpecificValid = 0x80;
constexpr std::uint32_t kProgressScale = 65536;

}  // namespace

namespace ls120_media {

// LS-120 disks turn at 720 rpm and record about 80 sectors a track; the
// drive reports them as 963 cylinders of 8 heads and 32 sectors.
const Ls120Medium disk_120m{"120m", 0x30, 0x31, 246528, 720, 80, 963, 8, 32, 60 * kMicrosecond, 15 * kMillisecond};
// Floppies turn at 300 rpm; the head steps 3 ms a cylinder and settles in 15.
const Ls120Medium floppy_1440k{"1.44m", 0x20, 0x24, 2880, 300, 18, 80, 2, 18, 3 * kMillisecond, 15 * kMillisecond};
// Each geometry multiplies out to its block count: 963×8×32 = 246528, 80×2×18 = 2880 and 80×2×9 =
// 1440.
const Ls120Medium floppy_720k{"720k", 0x10, 0x11, 1440, 300, 9, 80, 2, 9, 3 * kMillisecond, 15 * kMillisecond};

// Linear search over the three media; an unknown name gives nullptr.
const Ls120Medium* by_name(std::string_view name) {
  for (const Ls120Medium* medium : {&disk_120m, &floppy_1440k, &floppy_720k}) {
    if (medium->name == name) return medium;
  }
  return nullptr;
}

// Any image at least half the 120m disk's size counts as that disk; a file exactly the 720k size
// stays 720k, one byte more makes it 1.44m, and smaller or empty files are 720k.
const Ls120Medium& by_size(std::uint64_t bytes) {
  if (bytes >= disk_120m.bytes() / 2) return disk_120m;
  if (bytes > floppy_720k.bytes()) return floppy_1440k;
  return floppy_720k;
}

}  // namespace ls120_media

Ls120Drive::Ls120Drive(Clock& clock, Ls120Options options)
    : AtapiDevice(clock, options.device), ls120_(std::move(options)) {
  // The disk present at power-on is loaded with the configured options.
  if (!ls120_.image.empty()) insert(ls120_.image, ls120_.write_protected, ls120_.unformatted);
  // The disk that was in the drive at power-on is no news.
  clear_unit_attention();
  // build_pages also runs here because insert is skipped when no image is configured.
  build_pages();
}

// Every call starts from an empty drive. A missing file with an unformatted medium gives a medium
// with no image, so data commands fail with kUnknownFormat until it is formatted. Otherwise the
// image is opened, first read-write unless write_protected is set, and a file that cannot be
// opened at all leaves the drive empty and returns false.
bool Ls120Drive::insert(const std::filesystem::path& image, bool write_protected, const Ls120Medium* unformatted) {
  disk_.reset();
  medium_ = nullptr;
  blocks_ = 0;
  format_done_at_ = 0;
  std::error_code error;
  if (!std::filesystem::exists(image, error) && unformatted != nullptr) {
    medium_ = unformatted;
  } else {
    auto file = std::make_unique<ImageFile>(image, write_protected ? ImageFile::Access::read_only
                                                                   : ImageFile::Access::read_write);
    // An image the host lets us read but not write is a write-protected disk.
    if (!file->is_open() && !write_protected) {
      file = std::make_unique<ImageFile>(image, ImageFile::Access::read_only);
      write_protected = true;
    }
    if (!file->is_open()) {
      medium_removed();
      build_pages();
      return false;
    }
    // A trailing partial block in the file is not counted.
    blocks_ = static_cast<std::uint32_t>(file->size() / kBlockBytes);
    medium_ = &ls120_media::by_size(file->size());
    disk_ = std::move(file);
  }
  image_path_ = image;
  write_protected_ = write_protected;
  medium_changed();
  build_pages();
  return true;
}

bool Ls120Drive::eject() {
  // A medium locked by PREVENT ALLOW stays in, and the drive is left as it was.
  if (prevent_removal_) return false;
  disk_.reset();
  medium_ = nullptr;
  blocks_ = 0;
  format_done_at_ = 0;
  medium_removed();
  build_pages();
  return true;
}

// Tracks are rounded up: 246528 blocks at 80 a track make 3082 tracks, each costing three turns
// plus one step.
Nanoseconds Ls120Drive::format_duration(const Ls120Medium& medium) {
  const std::uint32_t tracks = (medium.blocks + medium.sectors_per_track - 1) / medium.sectors_per_track;
  return tracks * (kFormatTurnsPerTrack * medium.revolution() + medium.track_step);
}

std::optional<std::uint32_t> Ls120Drive::format_progress() const {
  if (!formatting()) return std::nullopt;
  const Nanoseconds total = format_done_at_ - format_started_at_;
  const Nanoseconds done = now() - format_started_at_;
  // Elapsed over total time, scaled: halfway through gives 32768.
  return static_cast<std::uint32_t>(static_cast<double>(done) / static_cast<double>(total) * kProgressScale);
}

// --- Command table -----------------------------------------------------------

std::span<const Command<Ls120Drive>> Ls120Drive::commands() {
  // WRITE AND VERIFY(10) shares the WRITE(10) handler, so both take the LBA from bytes 2..5 and
  // the count from bytes 7..8.
  static constexpr Command<Ls120Drive> kTable[] = {
      {scsi_op::test_unit_ready, kMediumNow, &Ls120Drive::handle_test_unit_ready},
      {scsi_op::rezero_unit, kMedium, &Ls120Drive::handle_rezero},
      {scsi_op::request_sense, kNoAttention, &Ls120Drive::handle_request_sense_ls120},
      {scsi_op::inquiry, kNoAttention, &Ls120Drive::handle_inquiry},
      {scsi_op::start_stop_unit, kAlways, &Ls120Drive::handle_start_stop},
      {scsi_op::prevent_allow, kAlways, &Ls120Drive::handle_prevent_allow},
      {scsi_op::read_format_capacities, kAlways, &Ls120Drive::handle_read_format_capacities},
      {scsi_op::ls120_format, kMedium, &Ls120Drive::handle_vendor_format},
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
  // Opcodes without a row give nullptr.
  return row ? &row->rules : nullptr;
}

void Ls120Drive::execute(const Cdb& cdb) {
  const Command<Ls120Drive>* row = find_command(commands(), cdb[0]);
  // While the disk is being formatted nothing that needs it can be done.
  if (formatting() && row->rules.needs != Needs::nothing) {
    fail(kFormatInProgress);
    return;
  }
  (this->*row->run)(cdb);
}

// --- Data --------------------------------------------------------------------

bool Ls120Drive::check_formatted() {
  // No open image means an unformatted medium, which data commands report as kUnknownFormat.
  if (disk_) return true;
  fail(kUnknownFormat);
  return false;
}

bool Ls120Drive::check_range(std::uint32_t lba, std::uint32_t count) {
  if (!check_formatted()) return false;
  // The sum is taken in 64 bits so a large lba cannot wrap; with 246528 blocks, lba 246520 and
  // count 16 reach 246536 and fail, while count 0 at lba equal to blocks_ passes.
  if (std::uint64_t{lba} + count > blocks_) {
    fail(sense::lba_out_of_range);
    return false;
  }
  return true;
}

// Returns how many blocks lie before the first planned bad one and arms a failure to be reported
// after that data, with the bad LBA in the information field. Bad block 4 with lba 2 and count 4
// gives first_bad 4 and returns 2; a range that misses the request returns count and arms nothing.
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

Nanoseconds Ls120Drive::block_time() const {
  // The transfer time of one block at the medium's data rate; it is zero on an ideal medium.
  return ideal_medium_ ? 0 : kBlockBytes * kSecond / medium_->bytes_per_second();
}

Nanoseconds Ls120Drive::seek_time(std::uint32_t from_lba, std::uint32_t to_lba) const {
  if (medium_ == nullptr) return AtapiDevice::seek_time(from_lba, to_lba);
  if (from_lba == to_lba || ideal_medium_) return 0;
  // For the 120m disk this gives 246528/963 = 256 blocks a cylinder. A move from block 0 to block
  // 1000 crosses cylinders 0 to 3, so it costs 15 ms settling plus 3×60 µs plus half a turn; a
  // move within one cylinder costs only the half turn.
  const std::uint32_t per_cylinder = std::max<std::uint32_t>(1, medium_->blocks / medium_->cylinders);
  const std::uint32_t from = from_lba / per_cylinder;
  const std::uint32_t to = to_lba / per_cylinder;
  const std::uint32_t crossed = from > to ? from - to : to - from;
  const Nanoseconds step = crossed == 0 ? 0 : medium_->settle + crossed * medium_->track_step;
  // Then, on average, half a turn until the block comes round.
  return step + medium_->revolution() / 2;
}

bool Ls120Drive::read_unit(std::uint32_t index, std::span<std::uint8_t> out) {
  // index counts from transfer_lba_, which the handlers set before streaming; out must hold at
  // least one block.
  return disk_ && disk_->read_at(std::uint64_t{transfer_lba_ + index} * kBlockBytes, out.first(kBlockBytes));
}

bool Ls120Drive::write_unit(std::uint32_t index, std::span<const std::uint8_t> data) {
  return disk_ && disk_->write_at(std::uint64_t{transfer_lba_ + index} * kBlockBytes, data.first(kBlockBytes));
}

void Ls120Drive::handle_read10(const Cdb& cdb) {
  const std::uint32_t lba = be32(cdb, 2);
  const std::uint32_t count = be16(cdb, 7);
  if (!check_range(lba, count)) return;
  // Reading, and reading ahead, stops at the end of the disk or at the first
  // block the drive cannot read.
  std::uint32_t stop = blocks_;
  if (const auto& bad = options_.faults.bad_sectors; bad && bad->count > 0) {
    // With bad range 10..12 and lba 8, stop is 10. With lba 11, inside the range, stop is 11, so
    // nothing is read ahead. A range wholly below lba leaves stop at the end of the disk.
    if (std::uint64_t{bad->first} + bad->count > lba) stop = std::min(stop, std::max(bad->first, lba));
  }
  const std::uint32_t good = good_blocks(lba, count, sense::unrecovered_read_error);
  // read_unit adds its index to this, so it has to be set before streaming begins.
  transfer_lba_ = lba;
  stream_sectors_in(lba, good, kBlockBytes, block_time(), stop);
}

void Ls120Drive::start_write(std::uint32_t lba, std::uint32_t count) {
  // Write protection is checked before the range, so a protected disk answers write_protected even
  // for a request out of range.
  if (write_protected_ || (disk_ && !disk_->writable())) {
    fail(sense::write_protected);
    return;
  }
  if (!check_range(lba, count)) return;
  const std::uint32_t good = good_blocks(lba, count, sense::write_error);
  transfer_lba_ = lba;
  move_head(lba, true);
  // Only the good blocks are taken from the host; the armed write error ends the command after
  // them.
  stream_out(good, kBlockBytes, block_time());
  move_head(lba + good, false);
}

void Ls120Drive::handle_write10(const Cdb& cdb) { start_write(be32(cdb, 2), be16(cdb, 7)); }

void Ls120Drive::handle_verify10(const Cdb& cdb) {
  const std::uint32_t lba = be32(cdb, 2);
  const std::uint32_t count = be16(cdb, 7);
  if (!check_range(lba, count)) return;
  const std::uint32_t good = good_blocks(lba, count, sense::unrecovered_read_error);
  move_head(lba, true);
  // Verify moves no data; it only spends the time the good blocks would take.
  delay(good * block_time());
  move_head(lba + good, false);
}

void Ls120Drive::handle_seek10(const Cdb& cdb) {
  if (check_formatted()) seek_within(cdb, blocks_);
}

void Ls120Drive::handle_start_stop(const Cdb& cdb) {
  constexpr std::uint8_t kLoadEject = 0x02;
  constexpr std::uint8_t kStart = 0x01;
  // Only LoEj set with Start clear ejects; 03h, a load, and the plain start and stop bits do
  // nothing here.
  if ((cdb[4] & (kLoadEject | kStart)) == kLoadEject && !eject()) fail(sense::removal_prevented);
}

void Ls120Drive::handle_read_capacity(const Cdb&) {
  if (!check_formatted()) return;
  std::array<std::uint8_t, 8> data{};
  // READ CAPACITY reports the last LBA, so 2880 blocks give 2879, and an image too small for one
  // block gives 0.
  put_be32(data, 0, blocks_ ? blocks_ - 1 : 0);
  put_be32(data, 4, kBlockBytes);
  reply(data, static_cast<std::uint32_t>(data.size()));
}

void Ls120Drive::handle_read_format_capacities(const Cdb& cdb) {
  std::array<std::uint8_t, 12> data{};
  // Header bytes 0..3 carry the list length, 8; the one descriptor follows.
  data[3] = 8;  // one capacity descriptor: the current or largest capacity
  const Ls120Medium& shown = medium_ ? *medium_ : ls120_media::disk_120m;
  // A formatted disk shows its real block count, an unformatted one its medium's nominal count,
  // and an empty drive the 120m capacity.
  put_be32(data, 4, disk_ ? blocks_ : shown.blocks);
  data[8] = !medium_ ? kNoMedia : disk_ ? kFormattedMedia : kUnformattedMedia;
  put_be16(data, 10, kBlockBytes);
  // The reply is cut to the allocation length in bytes 7..8.
  reply(data, be16(cdb, 7));
}

void Ls120Drive::handle_request_sense_ls120(const Cdb& cdb) {
  const auto progress = format_progress();
  // Progress goes out only while formatting and only when the pending sense is the format itself
  // or nothing; any other sense is answered by the base handler.
  const bool about_the_format = current_sense() == kFormatInProgress || current_sense().key == sense_key::no_sense;
  if (!progress || !about_the_format) {
    handle_request_sense(cdb);
    return;
  }
  std::array<std::uint8_t, kSenseBytes> data{};
  data[0] = 0x70;
  data[2] = kFormatInProgress.key;
  data[7] = kSenseBytes - 8;
  data[12] = kFormatInProgress.asc;
  data[13] = kFormatInProgress.ascq;
  data[kSenseKeySpecific] = kSenseKeySpecificValid;
  // The cap keeps the value within 16 bits even when it reaches the full scale.
  put_be16(data, kSenseKeySpecific + 1, std::min<std::uint32_t>(*progress, kProgressScale - 1));
  reply(data, cdb[4]);
}

// The drive's own command: byte 6 says what to do, byte 2 which format.
void Ls120Drive::handle_vendor_format(const Cdb& cdb) {
  // The release action ends the command without error and checks nothing else.
  if (cdb[kVendorActionByte] == kActionRelease) return;
  const std::uint8_t code = cdb[kVendorFormatCodeByte];
  const auto types = supported_types();
  // The drive formats its disk's own format, and whatever page 0Bh lists.
  const bool known = code != 0 && (code == medium_->format_code || std::find(types.begin(), types.end(), code) != types.end());
  if (cdb[kVendorActionByte] != kActionFormat || !known) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  // The field checks come first, so an invalid request on a protected disk reports the invalid
  // field.
  if (write_protected_ || (disk_ && !disk_->writable())) {
    fail(sense::write_protected);
    return;
  }
  if (!lay_down_tracks()) {
    fail(sense::write_error);
    return;
  }
  // The command ends at once; the drive formats on, not ready meanwhile.
  format_started_at_ = now();
  format_done_at_ = now() + format_duration(*medium_);
  move_head(0, false);
  build_pages();
}

// A formatted disk reads zeros everywhere: the image becomes a file of the
// medium's size, made anew (and sparse where the host allows it).
bool Ls120Drive::lay_down_tracks() {
  // The old handle is closed before the file is remade; on any failure disk_ stays empty and
  // blocks_ stays 0, so the disk reads as unformatted.
  disk_.reset();
  blocks_ = 0;
  {
    // This handle only creates or empties the file and is closed at the end of the block, before
    // the resize.
    ImageFile fresh(image_path_, ImageFile::Access::create);
    if (!fresh.is_open()) return false;
  }
  std::error_code error;
  // Growing the file with resize_file fills it with zeros up to the medium's full size.
  std::filesystem::resize_file(image_path_, medium_->bytes(), error);
  if (error) return false;
  auto file = std::make_unique<ImageFile>(image_path_, ImageFile::Access::read_write);
  if (!file->is_open()) return false;
  blocks_ = medium_->blocks;
  disk_ = std::move(file);
  return true;
}

// --- Mode pages --------------------------------------------------------------

std::array<std::uint8_t, 4> Ls120Drive::supported_types() const {
  // A configured list overrides the medium; without one an empty drive lists no types and a loaded
  // one lists only its own format code.
  if (ls120_.supported_types) return *ls120_.supported_types;
  if (!medium_) return {};
  return {medium_->format_code, 0, 0, 0};
}

void Ls120Drive::build_pages() {
  page_error_recovery_ = {kPageErrorRecovery, 0x0A, 0xC0, 0x03, 0, 0, 0, 0, 0x03, 0, 0, 0};
  page_flexible_disk_ = {};
  page_flexible_disk_[0] = kPageFlexibleDisk;
  // The page length byte counts the bytes after the first two.
  page_flexible_disk_[1] = static_cast<std::uint8_t>(page_flexible_disk_.size() - 2);
  if (medium_) {
    // The transfer rate is given in kbit/s: bytes per second × 8 / 1000.
    put_be16(page_flexible_disk_, 2, static_cast<std::uint32_t>(medium_->bytes_per_second() * 8 / 1000));
    page_flexible_disk_[4] = medium_->heads;
    page_flexible_disk_[5] = medium_->logical_sectors;
    put_be16(page_flexible_disk_, 6, kBlockBytes);
    put_be16(page_flexible_disk_, 8, medium_->cylinders);
    put_be16(page_flexible_disk_, 28, medium_->rpm);
  }
  const auto types = supported_types();
  // Page 0Bh has length 6, and its four type codes sit in bytes 4..7.
  page_medium_types_ = {kPageMediumTypes, 0x06, 0, 0, types[0], types[1], types[2], types[3]};
}

// The returned spans point into the member arrays, and codes without a page give an empty span.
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

// Of the three pages only the error recovery page is changeable.
bool Ls120Drive::mode_page_changeable(std::uint8_t code) const { return code == kPageErrorRecovery; }

std::uint8_t Ls120Drive::mode_medium_type() const { return medium_ ? medium_->medium_type : 0x00; }

// Bit 80h of the device-specific byte reports write protection.
std::uint8_t Ls120Drive::mode_device_specific() const { return write_protected_ ? kWriteProtect : 0; }

}  // namespace sim
