/*
 * Simulates an ATAPI CD-ROM drive and a CD recorder on top of AtapiDevice. Each packet command is
 * found by opcode in a static table that pairs it with the medium it needs and with its handler;
 * CdRecorder searches its own table first and then CdRomDrive's. Reads check their range, choose a
 * sector layout and start streaming, and read_unit then fills each transfer unit. Audio play is
 * computed lazily: update_play moves the play position on by the clock time elapsed whenever a
 * command looks at it. Writes pass through a modelled buffer that fills with each block and drains
 * at the write rate once full, so a host that falls behind spoils the track.
 */
#include "sim/drives/cd_drive.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace sim {
namespace {

// The second field is false only for kNoAttention, which REQUEST SENSE and INQUIRY use.
constexpr CommandRules kAlways{Needs::nothing, true};
constexpr CommandRules kNoAttention{Needs::nothing, false};
constexpr CommandRules kMedium{Needs::medium, true};
constexpr CommandRules kMediumNow{Needs::medium_ready, true};

// READ CD byte 9: which parts of each sector go to the host.
namespace read_cd_field {
constexpr std::uint8_t sync = 0x80;
constexpr std::uint8_t header = 0x20;
constexpr std::uint8_t subheader = 0x40;
constexpr std::uint8_t user_data = 0x10;
constexpr std::uint8_t edc_ecc = 0x08;
// Two bits; a READ CD that sets either one is refused, because the drive has no C2 error data.
constexpr std::uint8_t c2_errors = 0x06;
}  // namespace read_cd_field

// READ CD byte 1 bits 4..2: the sector type the host expects.
enum class ExpectedType : std::uint8_t { any = 0, cdda = 1, mode1 = 2, mode2 = 3, mode2_form1 = 4, mode2_form2 = 5 };

constexpr std::uint8_t kTocDataTrack = 0x14;   // ADR 1, data track
constexpr std::uint8_t kTocAudioTrack = 0x10;  // ADR 1, two-channel audio
constexpr std::uint8_t kLeadOutTrack = 0xAA;
constexpr std::uint8_t kAudioStatusNone = 0x15;

// Mode parameter header medium types of a CD drive.
constexpr std::uint8_t kMediumDataOnly = 0x01;
constexpr std::uint8_t kMediumAudioOnly = 0x02;
constexpr std::uint8_t kMediumMixed = 0x03;
constexpr std::uint8_t kMediumDoorOpen = 0x71;
constexpr std::uint8_t kMediumNone = 0x70;

// Mode page codes; only the recorder serves the write parameters page.
constexpr std::uint8_t kPageErrorRecovery = 0x01;
constexpr std::uint8_t kPageWriteParameters = 0x05;
constexpr std::uint8_t kPageCdParameters = 0x0D;
constexpr std::uint8_t kPageAudioControl = 0x0E;
constexpr std::uint8_t kPageCapabilities = 0x2A;

// One "x" of CD speed in the kilobytes per second that SET CD SPEED and the
// capabilities page count (1000-byte kilobytes of raw 2352-byte sectors).
constexpr std::uint64_t kRawBytesPerSecondAt1x = 176400;
// User-data bytes per second at 1x: 75 sectors of 2048 bytes, just as 176400 is 75 raw sectors of
// 2352 bytes.
constexpr std::uint64_t kUserBytesPerSecondAt1x = 153600;
// A SET CD SPEED field holding this value asks for the drive's maximum.
constexpr std::uint16_t kSpeedMaximum = 0xFFFF;

std::uint16_t kilobytes_per_second(std::uint64_t user_rate) {
  // Converts a user-data rate to raw kB/s. At 4x: 614400 × 176400 / 153600 / 1000 = 705, rounded
  // down.
  return static_cast<std::uint16_t>(user_rate * kRawBytesPerSecondAt1x / kUserBytesPerSecondAt1x / 1000);
}

// A relative address in MSF form counts frames from 0, without the lead-in.
void put_relative(std::span<std::uint8_t> out, std::size_t at, std::uint32_t frames, bool msf) {
  if (!msf) {
    put_be32(out, at, frames);
    return;
  }
  // In MSF form the first byte is zero and minute, second and frame follow, each narrowed to one
  // byte.
  out[at] = 0;
  out[at + 1] = static_cast<std::uint8_t>(frames / (kCdFramesPerSecond * kCdSecondsPerMinute));
  out[at + 2] = static_cast<std::uint8_t>(frames / kCdFramesPerSecond % kCdSecondsPerMinute);
  out[at + 3] = static_cast<std::uint8_t>(frames % kCdFramesPerSecond);
}

// An MSF address of a PLAY AUDIO MSF as a block address; nullopt before LBA 0.
std::optional<std::uint32_t> msf_to_lba(std::uint8_t m, std::uint8_t s, std::uint8_t f) {
  const std::uint32_t frames = msf_frames(m, s, f);
  // Addresses inside the lead-in have no block address, and the callers report them as out of
  // range.
  if (frames < kCdLeadInFrames) return std::nullopt;
  return frames - kCdLeadInFrames;
}

constexpr std::uint8_t kCurrentPositionMsf = 0xFF;  // PLAY AUDIO MSF start FF:FF:FF
constexpr std::uint32_t kCurrentPositionLba = 0xFFFFFFFF;
// Audio plays one sector per frame, so the frame rate is also the sector rate.
constexpr std::uint64_t kSectorsPerSecond = kCdFramesPerSecond;
// A catalog number of exactly 13 digits, or an ISRC of exactly 12 characters, is reported as
// valid; any other length is left unmarked.
constexpr std::size_t kCatalogDigits = 13;
constexpr std::size_t kIsrcCharacters = 12;
constexpr std::uint8_t kCodeValid = 0x80;  // MCVal / TCVal

// Recorder timings.
constexpr Nanoseconds kReserveTrackTime = 1 * kSecond;
// Power calibration: a few test marks in the calibration area, done before
// the drive answers.
constexpr Nanoseconds kOpcTime = 15 * kMillisecond;
// Run-out and link blocks after a track.
constexpr Nanoseconds kCloseTrackTime = 1500 * kMillisecond;
// A first session's lead-in and lead-out, written at the write speed.
constexpr std::uint64_t kLeadInSectors = 4500;
// Lead-in and lead-out make 11250 sectors; at 1x that is 11250 × 2048 / 153600 = 150 seconds.
constexpr std::uint64_t kLeadOutSectors = 6750;

// Writes an absolute address either as a big-endian LBA or as a zero byte followed by the minute,
// second and frame from lba_to_msf.
void put_address(std::span<std::uint8_t> out, std::size_t at, std::uint32_t lba, bool msf) {
  if (!msf) {
    put_be32(out, at, lba);
    return;
  }
  const Msf m = lba_to_msf(lba);
  out[at] = 0;
  out[at + 1] = m.minute;
  out[at + 2] = m.second;
  out[at + 3] = m.frame;
}

}  // namespace

// --- Construction and media --------------------------------------------------

CdRomDrive::CdRomDrive(Clock& clock, CdRomOptions options)
    : CdRomDrive(clock, std::move(options.device), options.medium, options.tray_open) {}

// The base class keeps the device options as options_, so the initialisers after it can read them.
// max_read_rate_ and max_write_rate_ freeze the configured rates as ceilings for SET CD SPEED
// before any command lowers options_.timing.
CdRomDrive::CdRomDrive(Clock& clock, DeviceOptions device, const CdMediumConfig& medium, bool tray_open)
    : AtapiDevice(clock, std::move(device)),
      disc_(open_cd_medium(medium)),
      tray_open_(tray_open),
      max_read_rate_(options_.timing.read_bytes_per_second),
      max_write_rate_(options_.timing.write_bytes_per_second) {
  page_error_recovery_ = {kPageErrorRecovery, 0x06, 0x00, 0x05, 0, 0, 0, 0};
  // Inactivity timer 0, 60 seconds per minute, 75 frames per second.
  page_cd_parameters_ = {kPageCdParameters, 0x06, 0, 0x00, 0x00, 0x3C, 0x00, 0x4B};
  // Immediate play; ports 0 and 1 on channels 0 and 1 at full volume.
  page_audio_control_ = {kPageAudioControl, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0};
  page_capabilities_ = {kPageCapabilities, 0x12,
                        0x03,          // reads CD-R and CD-RW
                        0x00,          // writes nothing
                        0x71,          // audio play, mode 2 form 1 and 2, multisession
                        0x03,          // CD-DA commands, accurate stream
                        0x29,          // lock, eject, tray loader
                        0x03,          // separate volume and mute
                        0, 0,          // maximum read speed
                        0x01, 0x00,    // 256 volume levels
                        0x00, 0x80,    // 128 KB buffer
                        0, 0,          // current read speed
                        0, 0, 0, 0};
  // The maximum and current read speed fields both start at the configured rate; later speed
  // changes rewrite only the current one, at byte 14.
  put_be16(page_capabilities_, 8, kilobytes_per_second(max_read_rate_));
  put_be16(page_capabilities_, 14, kilobytes_per_second(max_read_rate_));
}

// Keeps the current read speed on the capabilities page in step with options_.timing after SET CD
// SPEED.
void CdRomDrive::speeds_changed() {
  put_be16(page_capabilities_, 14, kilobytes_per_second(options_.timing.read_bytes_per_second));
}

// Inserting always closes the tray and ignores prevent_removal_; a null image leaves the drive
// empty and is reported as a removal.
void CdRomDrive::insert(std::unique_ptr<CdImage> disc) {
  disc_ = std::move(disc);
  tray_open_ = false;
  if (disc_) {
    medium_changed();
  } else {
    medium_removed();
  }
}

bool CdRomDrive::open_tray() {
  // Nothing changes while removal is prevented; START STOP UNIT turns the false return into a
  // removal-prevented error.
  if (prevent_removal_) return false;
  tray_open_ = true;
  medium_removed();
  return true;
}

void CdRomDrive::close_tray() {
  // Closing an already closed tray does nothing, so the same medium change is not reported twice.
  if (!tray_open_) return;
  tray_open_ = false;
  if (disc_) medium_changed();
}

std::unique_ptr<CdImage> CdRomDrive::remove() {
  // Hands the image to the caller and leaves disc_ empty, without checking prevent_removal_.
  tray_open_ = true;
  medium_removed();
  return std::move(disc_);
}

MediumState CdRomDrive::medium_state() const {
  // An open tray is reported whether or not an image is still held.
  if (tray_open_) return MediumState::tray_open;
  return disc_ ? MediumState::present : MediumState::absent;
}

// --- Command table -----------------------------------------------------------

std::span<const Command<CdRomDrive>> CdRomDrive::commands() {
  // SEEK(10) maps to handle_cd_seek10 so that a seek also stops any audio play; find_command
  // searches these rows by opcode.
  static constexpr Command<CdRomDrive> kTable[] = {
      {scsi_op::test_unit_ready, kMediumNow, &CdRomDrive::handle_test_unit_ready},
      {scsi_op::rezero_unit, kMedium, &CdRomDrive::handle_rezero},
      {scsi_op::request_sense, kNoAttention, &CdRomDrive::handle_request_sense},
      {scsi_op::inquiry, kNoAttention, &CdRomDrive::handle_inquiry},
      {scsi_op::mode_sense6, kAlways, &CdRomDrive::handle_mode_sense6},
      {scsi_op::start_stop_unit, kAlways, &CdRomDrive::handle_start_stop},
      {scsi_op::prevent_allow, kAlways, &CdRomDrive::handle_prevent_allow},
      {scsi_op::read_capacity, kMedium, &CdRomDrive::handle_read_capacity},
      {scsi_op::read10, kMedium, &CdRomDrive::handle_read10},
      {scsi_op::seek10, kMedium, &CdRomDrive::handle_cd_seek10},
      {scsi_op::play_audio10, kMedium, &CdRomDrive::handle_play_audio10},
      {scsi_op::play_audio_msf, kMedium, &CdRomDrive::handle_play_audio_msf},
      {scsi_op::play_track_relative10, kMedium, &CdRomDrive::handle_play_track_relative},
      {scsi_op::pause_resume, kMedium, &CdRomDrive::handle_pause_resume},
      {scsi_op::play_audio12, kMedium, &CdRomDrive::handle_play_audio12},
      {scsi_op::read_sub_channel, kMedium, &CdRomDrive::handle_read_sub_channel},
      {scsi_op::read_toc, kMedium, &CdRomDrive::handle_read_toc},
      {scsi_op::read_header, kMedium, &CdRomDrive::handle_read_header},
      {scsi_op::mode_select10, kAlways, &CdRomDrive::handle_mode_select10},
      {scsi_op::mode_sense10, kAlways, &CdRomDrive::handle_mode_sense10},
      {scsi_op::read12, kMedium, &CdRomDrive::handle_read12},
      {scsi_op::set_cd_speed, kAlways, &CdRomDrive::handle_set_cd_speed},
      {scsi_op::read_cd, kMedium, &CdRomDrive::handle_read_cd},
  };
  return kTable;
}

const CommandRules* CdRomDrive::command_rules(std::uint8_t opcode) const {
  const Command<CdRomDrive>* row = find_command(commands(), opcode);
  return row ? &row->rules : nullptr;
}

// The row is used without a null check, so execute may only be called for opcodes that
// command_rules found.
void CdRomDrive::execute(const Cdb& cdb) { (this->*find_command(commands(), cdb[0])->run)(cdb); }

// --- Reads -------------------------------------------------------------------

bool CdRomDrive::check_read_range(std::uint32_t lba, std::uint32_t count, bool data_only) {
  // The sum is done in 64 bits, so an LBA near 0xFFFFFFFF plus a count cannot wrap past the check.
  // With data_only set, any overlap with an audio track fails; for example LBA 10 with count 5
  // covers sectors 10 to 14.
  if (std::uint64_t{lba} + count > disc_->sector_count()) {
    fail(sense::lba_out_of_range);
    return false;
  }
  if (data_only) {
    for (const CdTrack& track : disc_->tracks()) {
      // Half-open ranges [start_lba, start_lba + length) and [lba, lba + count); a zero count
      // overlaps no track.
      const bool overlaps = track.start_lba < std::uint64_t{lba} + count && lba < track.start_lba + track.length;
      if (overlaps && !track.data()) {
        fail(sense::illegal_mode_for_track);
        return false;
      }
    }
  }
  return true;
}

void CdRomDrive::start_read(std::uint32_t lba, std::uint32_t count, std::uint32_t unit_bytes) {
  // A read ends any audio play first.
  stop_play();
  // Reading, and reading ahead, stops at the end of the disc or at the first
  // sector the drive cannot read.
  std::uint32_t stop = disc_->sector_count();
  if (const auto& bad = options_.faults.bad_sectors; bad && bad->count > 0) {
    // A bad range still ahead of lba stops the read at its first sector, or at lba itself when the
    // read begins inside it. Example: bad sectors 100 to 109 and a read of 10 sectors from LBA 95
    // give stop 100, so 5 sectors go out and then the medium error is reported.
    if (std::uint64_t{bad->first} + bad->count > lba) stop = std::min(stop, std::max(bad->first, lba));
  }
  if (stop < lba + count) {
    // The error is raised only after the sectors before stop have been sent; stop goes with it as
    // the first sector not read.
    fail_after_data({sense_key::medium_error, 0x11, 0x00, stop});
    count = stop - lba;
  }
  read_lba_ = lba;
  // read_lba_ is the base for read_unit's index. Each unit is timed as one 2048-byte sector at the
  // read rate, whatever unit_bytes is.
  stream_sectors_in(lba, count, unit_bytes, read_time(kCdUserBytes), stop);
}

// Fills the transfer unit for sector read_lba_ + index in the layout the handler chose; false
// means the read failed, including when the disc has been removed meanwhile.
bool CdRomDrive::read_unit(std::uint32_t index, std::span<std::uint8_t> out) {
  if (!disc_) return false;
  const std::uint32_t lba = read_lba_ + index;
  switch (read_layout_) {
    case ReadLayout::user_data: return disc_->read_user(lba, out.first<kCdUserBytes>());
    case ReadLayout::raw_sector: return disc_->read_raw(lba, out.first<kCdRawBytes>());
    case ReadLayout::raw_fields: break;
  }
  // For raw_fields the whole raw sector is read into raw_, and the chosen fields are copied out in
  // sector order, packed together to the unit_bytes that handle_read_cd summed.
  if (!disc_->read_raw(lba, raw_)) return false;
  std::size_t at = 0;
  auto take = [&](bool wanted, std::size_t from, std::size_t bytes) {
    if (!wanted) return;
    std::memcpy(out.data() + at, raw_.data() + from, bytes);
    at += bytes;
  };
  take(read_fields_ & read_cd_field::sync, cd_raw::sync, cd_raw::sync_bytes);
  take(read_fields_ & read_cd_field::header, cd_raw::header, cd_raw::header_bytes);
  take(read_fields_ & read_cd_field::user_data, cd_raw::mode1_user, kCdUserBytes);
  // EDC and ECC run from mode1_edc to the end of the raw sector.
  take(read_fields_ & read_cd_field::edc_ecc, cd_raw::mode1_edc, kCdRawBytes - cd_raw::mode1_edc);
  return true;
}

void CdRomDrive::handle_read10(const Cdb& cdb) {
  // 32-bit LBA at byte 2 and 16-bit count at byte 7; ranges that touch audio tracks are refused.
  const std::uint32_t lba = be32(cdb, 2);
  const std::uint32_t count = be16(cdb, 7);
  if (!check_read_range(lba, count, true)) return;
  read_layout_ = ReadLayout::user_data;
  start_read(lba, count, kCdUserBytes);
}

void CdRomDrive::handle_read12(const Cdb& cdb) {
  // Differs from READ(10) only in its 32-bit count at byte 6.
  const std::uint32_t lba = be32(cdb, 2);
  const std::uint32_t count = be32(cdb, 6);
  if (!check_read_range(lba, count, true)) return;
  read_layout_ = ReadLayout::user_data;
  start_read(lba, count, kCdUserBytes);
}

void CdRomDrive::handle_read_cd(const Cdb& cdb) {
  // Bits 4 to 2 of byte 1: for example, 0x08 gives (0x08 >> 2) & 7 = 2, which is mode 1.
  const auto expected = static_cast<ExpectedType>((cdb[1] >> 2) & 0x07);
  const std::uint32_t lba = be32(cdb, 2);
  const std::uint32_t count = be24(cdb, 6);
  const std::uint8_t fields = cdb[9];
  if ((fields & read_cd_field::c2_errors) || (cdb[10] & 0x07)) {
    fail(sense::invalid_field_in_cdb);  // no C2 pointers, no sub-channel data
    return;
  }
  // Audio is allowed here, so data_only is false; a zero count then ends the command with success
  // and no data.
  if (!check_read_range(lba, count, false)) return;
  if (count == 0) return;
  // The whole range must lie in one kind of track; a start outside every track counts as mode 1.
  const CdTrack* first = disc_->track_at(lba);
  const CdTrack* last = disc_->track_at(lba + count - 1);
  const TrackKind kind = first ? first->kind : TrackKind::mode1;
  if (last && last->kind != kind) {
    fail(sense::illegal_mode_for_track);
    return;
  }
  // Expected types 3, 4 and 5 all accept a mode 2 track, because the test is >= mode2.
  const bool type_ok = expected == ExpectedType::any ||
                       (expected == ExpectedType::cdda && kind == TrackKind::audio) ||
                       (expected == ExpectedType::mode1 && kind == TrackKind::mode1) ||
                       (expected >= ExpectedType::mode2 && kind == TrackKind::mode2);
  if (!type_ok) {
    fail(sense::illegal_mode_for_track);
    return;
  }
  std::uint32_t unit_bytes = 0;
  if (kind == TrackKind::audio) {
    read_layout_ = ReadLayout::raw_sector;
    // Audio sectors go out raw and whole if any field bit is set; no field bits means no transfer.
    unit_bytes = fields ? kCdRawBytes : 0;
  } else if (kind == TrackKind::mode2) {
    // Mode 2: whole sectors, or the form 1 user data.
    if (fields == (read_cd_field::sync | read_cd_field::header | read_cd_field::subheader |
                   read_cd_field::user_data | read_cd_field::edc_ecc)) {
      read_layout_ = ReadLayout::raw_sector;
      unit_bytes = kCdRawBytes;
    } else if (fields == read_cd_field::user_data) {
      read_layout_ = ReadLayout::user_data;
      unit_bytes = kCdUserBytes;
    } else {
      fail(sense::invalid_field_in_cdb);
      return;
    }
  } else {
    // Mode 1 with user data alone is read directly. Any other mix uses raw_fields, and the size
    // adds up each chosen field; for example, header plus user data is header_bytes +
    // kCdUserBytes.
    read_layout_ = fields == read_cd_field::user_data ? ReadLayout::user_data : ReadLayout::raw_fields;
    read_fields_ = fields;
    if (fields & read_cd_field::sync) unit_bytes += cd_raw::sync_bytes;
    if (fields & read_cd_field::header) unit_bytes += cd_raw::header_bytes;
    if (fields & read_cd_field::user_data) unit_bytes += kCdUserBytes;
    if (fields & read_cd_field::edc_ecc) unit_bytes += kCdRawBytes - cd_raw::mode1_edc;
  }
  // A field mask that selects nothing ends the command with success and no data.
  if (unit_bytes == 0) return;
  start_read(lba, count, unit_bytes);
}

void CdRomDrive::handle_read_capacity(const Cdb&) {
  std::array<std::uint8_t, 8> data{};
  const std::uint32_t sectors = disc_->sector_count();
  // The last LBA is reported, not the count: 8 recorded sectors give 7, and an empty disc gives 0.
  put_be32(data, 0, sectors ? sectors - 1 : 0);
  put_be32(data, 4, kCdUserBytes);
  reply(data, static_cast<std::uint32_t>(data.size()));
}

// Seek targets are bounded by the number of recorded sectors.
void CdRomDrive::handle_seek10(const Cdb& cdb) { seek_within(cdb, disc_->sector_count()); }

void CdRomDrive::handle_cd_seek10(const Cdb& cdb) {
  stop_play();
  handle_seek10(cdb);
}

void CdRomDrive::handle_start_stop(const Cdb& cdb) {
  constexpr std::uint8_t kLoadEject = 0x02;
  constexpr std::uint8_t kStart = 0x01;
  if (!(cdb[4] & kStart)) stop_play();  // STOP ends an audio play
  if (!(cdb[4] & kLoadEject)) return;  // spinning up or down changes nothing else visible here
  // With LoEj set, Start closes the tray; without Start the tray opens unless removal is
  // prevented.
  if (cdb[4] & kStart) {
    close_tray();
  } else if (!open_tray()) {
    fail(sense::removal_prevented);
  }
}

void CdRomDrive::handle_read_toc(const Cdb& cdb) {
  const bool msf = cdb[1] & 0x02;
  std::uint8_t format = cdb[2] & 0x0F;
  if (format == 0) format = cdb[9] >> 6;  // the older place of the format field
  const std::uint8_t start_track = cdb[6];
  const std::span<const CdTrack> tracks = disc_->tracks();
  if (tracks.empty()) {
    fail(sense::invalid_field_in_cdb);  // a blank disc has no table of contents
    return;
  }
  // The 4-byte header plus 101 eight-byte descriptors, 812 bytes in all.
  std::array<std::uint8_t, 4 + 8 * 101> data{};
  std::size_t size = 4;
  // Each descriptor has control in byte 1, the track number in byte 2 and the address in bytes 4
  // to 7.
  auto descriptor = [&](std::uint8_t control, std::uint8_t number, std::uint32_t lba) {
    data[size + 1] = control;
    data[size + 2] = number;
    put_address(data, size + 4, lba, msf);
    size += 8;
  };
  data[2] = tracks.front().number;
  data[3] = tracks.back().number;
  // Format 0 lists each track numbered at least start_track and then the lead-out at sector_count;
  // a start of kLeadOutTrack gives the lead-out alone. Example: tracks 1 to 3 with start 2 give
  // tracks 2 and 3 plus the lead-out, 4 + 3 × 8 = 28 bytes.
  if (format == 0) {
    if (start_track > tracks.back().number && start_track != kLeadOutTrack) {
      fail(sense::invalid_field_in_cdb);
      return;
    }
    for (const CdTrack& track : tracks) {
      if (track.number >= start_track && start_track != kLeadOutTrack) {
        descriptor(track.data() ? kTocDataTrack : kTocAudioTrack, track.number, track.start_lba);
      }
    }
    descriptor(tracks.back().data() ? kTocDataTrack : kTocAudioTrack, kLeadOutTrack, disc_->sector_count());
  } else if (format == 1) {
    // Format 1 describes the first track of the only session.
    data[2] = 1;  // one complete session
    data[3] = 1;
    descriptor(tracks.front().data() ? kTocDataTrack : kTocAudioTrack, tracks.front().number,
               tracks.front().start_lba);
  } else {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  // The length field leaves out its own two bytes, so 28 bytes report 26; the reply is cut to the
  // allocation length in bytes 7 and 8.
  put_be16(data, 0, static_cast<std::uint32_t>(size - 2));
  reply(std::span(data).first(size), be16(cdb, 7));
}

void CdRomDrive::handle_read_sub_channel(const Cdb& cdb) {
  constexpr std::uint8_t kSubQ = 0x40;
  const bool msf = cdb[1] & 0x02;
  const std::uint8_t format = cdb[3];
  std::array<std::uint8_t, 24> data{};
  std::size_t size = 4;
  // Brings the play position up to date before it is reported.
  update_play();
  const bool playing_audio = audio_status_ != AudioStatus::none;
  // Without SubQ, only the 4-byte header with the audio status goes out.
  if (cdb[2] & kSubQ) {
    switch (format) {
      case 0x01: {
        // While any audio status other than none is held, including paused or a completed play not
        // yet reported, the play position is given; otherwise the head position is.
        const std::uint32_t lba = playing_audio ? play_position_ : head_position();
        const CdTrack* track = disc_->track_at(lba);
        data[5] = track && !track->data() ? kTocAudioTrack : kTocDataTrack;
        data[6] = track ? track->number : 1;
        data[7] = 1;
        put_address(data, 8, lba, msf);
        // Relative to the track start; with no track under the position, it equals the absolute
        // LBA.
        put_relative(data, 12, track ? lba - track->start_lba : lba, msf);
        size = 16;
        break;
      }
      case 0x02: {
        // Without a valid catalog, all 24 bytes go out with the code bytes left zero.
        const std::string_view catalog = disc_->catalog();
        if (catalog.size() == kCatalogDigits) {
          data[8] = kCodeValid;
          std::copy(catalog.begin(), catalog.end(), data.begin() + 9);
        }
        size = 24;
        break;
      }
      case 0x03: {
        const std::span<const CdTrack> tracks = disc_->tracks();
        // The track is named by byte 6; an unknown number is refused.
        const auto track = std::find_if(tracks.begin(), tracks.end(),
                                        [&](const CdTrack& t) { return t.number == cdb[6]; });
        if (track == tracks.end()) {
          fail(sense::invalid_field_in_cdb);
          return;
        }
        data[5] = track->data() ? kTocDataTrack : kTocAudioTrack;
        data[6] = track->number;
        if (track->isrc.size() == kIsrcCharacters) {
          data[8] = kCodeValid;
          std::copy(track->isrc.begin(), track->isrc.end(), data.begin() + 9);
        }
        size = 24;
        break;
      }
      default: fail(sense::invalid_field_in_cdb); return;
    }
    data[4] = format;
  }
  // Reporting here also clears a completed or error status, so it is seen only once.
  data[1] = static_cast<std::uint8_t>(report_audio_status());
  // The length leaves out the 4-byte header: 16 bytes report 12.
  put_be16(data, 2, static_cast<std::uint32_t>(size - 4));
  reply(std::span(data).first(size), be16(cdb, 7));
}

// --- Audio play ----------------------------------------------------------------

AudioStatus CdRomDrive::report_audio_status() {
  // Completed and stopped_by_error are each returned once and then become none.
  const AudioStatus status = audio_status_;
  if (status == AudioStatus::completed || status == AudioStatus::stopped_by_error) audio_status_ = AudioStatus::none;
  return status;
}

void CdRomDrive::start_play(std::uint32_t start, std::uint32_t end) {
  update_play();
  // end is exclusive, so start == end plays nothing.
  if (end > disc_->sector_count() || start > end) {
    fail(sense::lba_out_of_range);
    return;
  }
  // A range touching a data track is refused. For an empty range the track holding start is
  // checked instead, so a zero-length play on a data track still fails.
  for (const CdTrack& track : disc_->tracks()) {
    const bool overlaps = track.start_lba < end && start < track.start_lba + track.length;
    if ((overlaps || (start == end && track.start_lba <= start && start < track.start_lba + track.length)) &&
        track.data()) {
      fail(sense::illegal_mode_for_track);  // a data track is not played
      return;
    }
  }
  if (start == end) return;  // nothing to play is no error
  // Any read-ahead is discarded, because the head moves away to the audio.
  drop_read_ahead();
  // The drive returns at once (immediate play) and seeks on its own time.
  play_since_ = now() + options_.timing.command_overhead + seek_time(head_position(), start);
  play_position_ = start;
  play_end_ = end;
  audio_status_ = AudioStatus::playing;
  move_head(start, false);
}

void CdRomDrive::update_play() {
  if (audio_status_ != AudioStatus::playing || now() <= play_since_) return;
  // Whole sectors due since play_since_ at kSectorsPerSecond, stopping at play_end_.
  const std::uint64_t due = std::uint64_t{play_position_} + (now() - play_since_) * kSectorsPerSecond / kSecond;
  const auto reached = static_cast<std::uint32_t>(std::min<std::uint64_t>(due, play_end_));
  for (std::uint32_t lba = play_position_; lba < reached; ++lba) {
    // Each played sector is read raw and passed to audio_output_ if one is set; a sector that
    // fails to read is skipped.
    if (audio_output_ && disc_->read_raw(lba, raw_)) audio_output_(raw_);
  }
  // The next sector starts where the whole ones played end.
  play_since_ += (reached - play_position_) * kSecond / kSectorsPerSecond;
  play_position_ = reached;
  move_head(reached, false);
  // Reaching the end completes the play; the status stays completed until it has been reported
  // once.
  if (reached == play_end_) audio_status_ = AudioStatus::completed;
}

void CdRomDrive::stop_play() {
  update_play();
  // Ends a play or a pause; a completed or error status is kept for the next report.
  if (audio_status_ == AudioStatus::playing || audio_status_ == AudioStatus::paused) audio_status_ = AudioStatus::none;
}

void CdRomDrive::handle_play_audio10(const Cdb& cdb) {
  update_play();
  // An LBA of 0xFFFFFFFF means the current play position.
  const std::uint32_t start = be32(cdb, 2) == kCurrentPositionLba ? play_position_ : be32(cdb, 2);
  start_play(start, start + be16(cdb, 7));
}

void CdRomDrive::handle_play_audio12(const Cdb& cdb) {
  update_play();
  const std::uint32_t start = be32(cdb, 2) == kCurrentPositionLba ? play_position_ : be32(cdb, 2);
  // The 64-bit sum caps start plus length at 0xFFFFFFFF instead of wrapping below start, and
  // start_play then rejects that as past the disc.
  start_play(start, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + be32(cdb, 6),
                                                                         0xFFFFFFFF)));
}

void CdRomDrive::handle_play_audio_msf(const Cdb& cdb) {
  update_play();
  // FF:FF:FF as the start means the current play position.
  const bool from_here = cdb[3] == kCurrentPositionMsf && cdb[4] == kCurrentPositionMsf && cdb[5] == kCurrentPositionMsf;
  const std::optional<std::uint32_t> start = from_here ? play_position_ : msf_to_lba(cdb[3], cdb[4], cdb[5]);
  const std::optional<std::uint32_t> end = msf_to_lba(cdb[6], cdb[7], cdb[8]);
  // Either address inside the lead-in fails as out of range; a start after the end is an invalid
  // field here.
  if (!start || !end) {
    fail(sense::lba_out_of_range);
    return;
  }
  if (*start > *end) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  start_play(*start, *end);
}

void CdRomDrive::handle_play_track_relative(const Cdb& cdb) {
  const std::span<const CdTrack> tracks = disc_->tracks();
  const auto track =
      std::find_if(tracks.begin(), tracks.end(), [&](const CdTrack& t) { return t.number == cdb[6]; });
  if (track == tracks.end()) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  // The offset is signed, so play may start before the named track. Example: a track starting at
  // 150 with offset -200 gives -50, which is refused.
  const auto relative = static_cast<std::int32_t>(be32(cdb, 2));
  const std::int64_t start = std::int64_t{track->start_lba} + relative;
  if (start < 0) {
    fail(sense::lba_out_of_range);
    return;
  }
  start_play(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start) + be16(cdb, 7));
}

void CdRomDrive::handle_pause_resume(const Cdb& cdb) {
  constexpr std::uint8_t kResume = 0x01;
  update_play();
  // Byte 8 bit 0 set means resume; clear means pause.
  if (cdb[8] & kResume) {
    if (audio_status_ != AudioStatus::paused) {
      fail(sense::command_sequence_error);
      return;
    }
    // Counting restarts from now, so the time spent paused plays no sectors.
    play_since_ = now();
    audio_status_ = AudioStatus::playing;
    return;
  }
  // A second pause while already paused is accepted.
  if (audio_status_ != AudioStatus::playing && audio_status_ != AudioStatus::paused) {
    fail(sense::command_sequence_error);  // nothing is playing
    return;
  }
  audio_status_ = AudioStatus::paused;
}

void CdRomDrive::handle_read_header(const Cdb& cdb) {
  const std::uint32_t lba = be32(cdb, 2);
  if (lba >= disc_->sector_count()) {
    fail(sense::lba_out_of_range);
    return;
  }
  const CdTrack* track = disc_->track_at(lba);
  if (track && !track->data()) {
    fail(sense::illegal_mode_for_track);
    return;
  }
  std::array<std::uint8_t, 8> data{};
  // Byte 0 is the data mode: 2 for a mode 2 track, otherwise 1, including a sector outside every
  // track.
  data[0] = track && track->kind == TrackKind::mode2 ? 2 : 1;
  // Byte 1 bit 1 selects MSF addressing.
  put_address(data, 4, lba, cdb[1] & 0x02);
  reply(data, be16(cdb, 7));
}

void CdRomDrive::handle_set_cd_speed(const Cdb& cdb) {
  // Turns a kB/s field into a user-data rate clamped between 1x and the maximum. Example: 705
  // gives 705 × 1000 × 153600 / 176400 = 613877, just under 4x (614400).
  auto rate = [](std::uint16_t kbs, std::uint64_t maximum) -> std::uint64_t {
    if (kbs == kSpeedMaximum) return maximum;
    const std::uint64_t wanted = std::uint64_t{kbs} * 1000 * kUserBytesPerSecondAt1x / kRawBytesPerSecondAt1x;
    return std::clamp<std::uint64_t>(wanted, kUserBytesPerSecondAt1x, maximum);
  };
  options_.timing.read_bytes_per_second = rate(be16(cdb, 2), max_read_rate_);
  drop_read_ahead();  // the spindle changes speed; what was read ahead was timed for the old one
  // The write rate is stored even on a drive that cannot write.
  options_.timing.write_bytes_per_second = rate(be16(cdb, 4), max_write_rate_);
  speeds_changed();
}

// --- Mode pages --------------------------------------------------------------

std::span<std::uint8_t> CdRomDrive::mode_page(std::uint8_t code) {
  // Returns the live page bytes, so a MODE SELECT changes them in place. The capabilities page is
  // cut to capabilities_bytes_, which the recorder enlarges, and an unknown code gives an empty
  // span.
  switch (code) {
    case kPageErrorRecovery: return page_error_recovery_;
    case kPageCdParameters: return page_cd_parameters_;
    case kPageAudioControl: return page_audio_control_;
    case kPageCapabilities: return std::span(page_capabilities_).first(capabilities_bytes_);
    default: return {};
  }
}

std::span<const std::uint8_t> CdRomDrive::mode_page_codes() const {
  static constexpr std::uint8_t kCodes[] = {kPageErrorRecovery, kPageCdParameters, kPageAudioControl,
                                            kPageCapabilities};
  return kCodes;
}

// Every page but capabilities may be changed.
bool CdRomDrive::mode_page_changeable(std::uint8_t code) const { return code != kPageCapabilities; }

std::uint8_t CdRomDrive::mode_medium_type() const {
  // An open tray comes first, then no disc, then the mix of track kinds; a disc without tracks
  // counts as data only.
  if (tray_open_) return kMediumDoorOpen;
  if (!disc_) return kMediumNone;
  bool data = false;
  bool audio = false;
  for (const CdTrack& track : disc_->tracks()) (track.data() ? data : audio) = true;
  if (data && audio) return kMediumMixed;
  return audio ? kMediumAudioOnly : kMediumDataOnly;
}

// --- Recorder ----------------------------------------------------------------

CdRecorder::CdRecorder(Clock& clock, CdRecorderOptions options)
    : CdRomDrive(clock, std::move(options.device), options.medium, options.tray_open),
      buffer_capacity_(options.write_buffer_bytes) {
  // The recorder's longer capabilities page has its length byte, which counts the bytes after byte
  // 1, set to match.
  capabilities_bytes_ = kRecorderCapabilitiesBytes;
  page_capabilities_[1] = static_cast<std::uint8_t>(kRecorderCapabilitiesBytes - 2);
  page_capabilities_[3] = 0x01;  // writes CD-R
  // Byte 18 holds the maximum write speed; speeds_changed writes the current one at byte 20.
  put_be16(page_capabilities_, 18, kilobytes_per_second(max_write_rate_));
  // Rounds the configured write rate to a whole speed before any command can read the page.
  speeds_changed();
  page_write_parameters_[0] = kPageWriteParameters;
  page_write_parameters_[1] = static_cast<std::uint8_t>(page_write_parameters_.size() - 2);
  page_write_parameters_[2] = 0x01;  // track at once
  page_write_parameters_[3] = 0x04;  // data track, recorded uninterrupted
  page_write_parameters_[4] = 0x08;  // Mode 1, 2048-byte blocks
  put_be16(page_write_parameters_, 14, 150);  // audio pause length
}

void CdRecorder::speeds_changed() {
  // The laser writes at whole speeds only: what was asked for, rounded down
  // (a speed given in whole kB/s, 705 for 4x, is a hair below its x).
  std::uint64_t& write = options_.timing.write_bytes_per_second;
  // Adding 1% of 1x before dividing lets a rate just below a whole speed count as that speed:
  // 613877 + 1536 = 615413, and 615413 / 153600 gives 4.
  const std::uint64_t whole = (write + kUserBytesPerSecondAt1x / 100) / kUserBytesPerSecondAt1x;
  // Below 1x still rounds up to 1x.
  write = std::max<std::uint64_t>(1, whole) * kUserBytesPerSecondAt1x;
  CdRomDrive::speeds_changed();
  put_be16(page_capabilities_, 20, kilobytes_per_second(write));
}

std::span<const Command<CdRecorder>> CdRecorder::commands() {
  // Recorder-only commands; any other opcode goes to CdRomDrive's table.
  static constexpr Command<CdRecorder> kTable[] = {
      {scsi_op::format_unit, kMedium, &CdRecorder::handle_format_unit},
      {scsi_op::write10, kMedium, &CdRecorder::handle_write10},
      {scsi_op::write12, kMedium, &CdRecorder::handle_write12},
      {scsi_op::synchronize_cache, kMedium, &CdRecorder::handle_synchronize_cache},
      {scsi_op::read_disc_information, kMedium, &CdRecorder::handle_read_disc_information},
      {scsi_op::read_track_information, kMedium, &CdRecorder::handle_read_track_information},
      {scsi_op::reserve_track, kMedium, &CdRecorder::handle_reserve_track},
      {scsi_op::send_opc_information, kMedium, &CdRecorder::handle_send_opc},
      {scsi_op::close_track_session, kMedium, &CdRecorder::handle_close_track_session},
  };
  return kTable;
}

const CommandRules* CdRecorder::command_rules(std::uint8_t opcode) const {
  if (const Command<CdRecorder>* row = find_command(commands(), opcode)) return &row->rules;
  return CdRomDrive::command_rules(opcode);
}

void CdRecorder::execute(const Cdb& cdb) {
  // While a flush, a track or a session is being written after an
  // immediate command, the medium is not to be touched.
  if (now() < busy_until_ && command_rules(cdb[0])->needs != Needs::nothing) {
    fail(sense::long_write_in_progress);
    return;
  }
  if (const Command<CdRecorder>* row = find_command(commands(), cdb[0])) {
    (this->*row->run)(cdb);
  } else {
    CdRomDrive::execute(cdb);
  }
}

std::span<std::uint8_t> CdRecorder::mode_page(std::uint8_t code) {
  if (code == kPageWriteParameters) return page_write_parameters_;
  return CdRomDrive::mode_page(code);
}

std::span<const std::uint8_t> CdRecorder::mode_page_codes() const {
  static constexpr std::uint8_t kCodes[] = {kPageErrorRecovery, kPageWriteParameters, kPageCdParameters,
                                            kPageAudioControl, kPageCapabilities};
  return kCodes;
}

bool CdRecorder::mode_page_changeable(std::uint8_t code) const {
  return code == kPageWriteParameters || CdRomDrive::mode_page_changeable(code);
}

void CdRecorder::accept_parameter_list(const Cdb& cdb, std::span<const std::uint8_t> list) {
  // Pages from MODE SELECT(10) are taken first and checked afterwards. If the block type is not
  // 2048-byte Mode 1, only that byte is restored and the command fails, while other fields from
  // the same list stay changed.
  if (cdb[0] != scsi_op::mode_select10) return;  // OPC information: nothing to keep
  const std::uint8_t block_type = page_write_parameters_[4];
  accept_mode_pages(list);
  // Only 2048-byte Mode 1 blocks can be recorded onto the disc image.
  if ((page_write_parameters_[4] & 0x0F) != 0x08) {
    page_write_parameters_[4] = block_type;
    fail({sense_key::illegal_request, 0x26, 0x02});
  }
}

// --- The write buffer --------------------------------------------------------

bool CdRecorder::drain_buffer() {
  // Brings the buffer model up to now. Before the laser starts nothing drains; while recording,
  // write_rate() bytes leave per second, so 0.5 s at 4x drains 307200. If more would drain than
  // the buffer held, it ran dry, the track is spoiled and false is returned.
  const Nanoseconds t = now();
  if (!recording_) {
    buffer_at_ = t;
    return true;
  }
  const std::uint64_t drained = (t - buffer_at_) * write_rate() / kSecond;
  buffer_at_ = t;
  if (drained > buffer_level_) {
    spoil_track();
    return false;
  }
  buffer_level_ -= drained;
  return true;
}

std::uint64_t CdRecorder::buffer_level() {
  // Drains first, so the level returned is current.
  drain_buffer();
  return buffer_level_;
}

void CdRecorder::spoil_track() {
  // The laser stopped in the middle of the track: what was written stays,
  // the track can be neither continued nor repaired.
  recording_ = false;
  buffer_level_ = 0;
  // Once spoiled, the disc refuses further writes and flushes through start_write and write_unit.
  disc_->set_record_state(RecordState::spoiled);
}

std::optional<Nanoseconds> CdRecorder::flush_buffer() {
  if (!drain_buffer()) return std::nullopt;
  // The time the laser needs for what is still buffered: 614400 bytes at 4x take one second. The
  // model is then emptied and the laser stops.
  const Nanoseconds time = buffer_level_ * kSecond / write_rate();
  recording_ = false;
  buffer_level_ = 0;
  return time;
}

Nanoseconds CdRecorder::data_out_hold(std::uint32_t) const {
  // The host fills the buffer as fast as it can; once it is full each block
  // waits until the laser has made room for it.
  return buffer_level_ > buffer_capacity_ ? (buffer_level_ - buffer_capacity_) * kSecond / write_rate() : 0;
}

void CdRecorder::take_time(Nanoseconds amount, bool immediate) {
  // An immediate command returns at once and leaves the drive busy until busy_until_; any other
  // command takes the time itself.
  if (immediate) {
    busy_until_ = now() + amount;
  } else {
    delay(amount);
  }
}

// --- Writing -----------------------------------------------------------------

void CdRecorder::start_write(std::uint32_t lba, std::uint32_t count) {
  if (!disc_->recordable()) {
    fail(sense::write_protected);
    return;
  }
  const RecordState state = disc_->record_state();
  // Writes go to the next writable address of an open track, nowhere else.
  if (state == RecordState::complete || state == RecordState::closed || state == RecordState::spoiled ||
      lba != disc_->next_writable()) {
    fail(sense::invalid_address_for_write);
    return;
  }
  // A reservation bounds the writes, otherwise the disc capacity does; the 64-bit sum cannot wrap.
  const std::uint32_t limit = reserved_blocks_ ? reserved_blocks_ : disc_->capacity();
  if (std::uint64_t{lba} + count > limit) {
    fail(sense::end_of_user_area);
    return;
  }
  // A zero count is accepted without opening the track.
  if (count == 0) return;
  if (state == RecordState::blank) disc_->set_record_state(RecordState::open);
  write_lba_ = lba;
  // The head is placed at lba and the blocks are streamed out through write_unit, with loss of
  // streaming given as the failure; the head is then left past the last block.
  move_head(lba, true);
  stream_out(count, kCdUserBytes, 0, sense::loss_of_streaming);
  move_head(lba + count, false);
}

bool CdRecorder::write_unit(std::uint32_t index, std::span<const std::uint8_t> data) {
  if (!disc_) return false;
  // The buffer ran dry under this command: the drive takes the rest of its
  // data into nowhere and reports the failure at the end.
  if (disc_->record_state() == RecordState::spoiled) return true;
  if (!drain_buffer()) {
    fail_after_data(sense::loss_of_streaming);
    return true;
  }
  // Each block adds 2048 bytes. The laser starts only when the buffer first fills, so a write
  // smaller than the buffer stays unwritten in the model until a flush.
  buffer_level_ += kCdUserBytes;
  if (!recording_ && buffer_level_ >= buffer_capacity_) {
    recording_ = true;  // the buffer is full: the laser starts
    buffer_at_ = now();
  }
  // The block goes into the image at once; the buffer model only decides the timing and whether
  // the track is spoiled.
  return disc_->write_user(write_lba_ + index, data.first<kCdUserBytes>());
}

void CdRecorder::handle_write10(const Cdb& cdb) { start_write(be32(cdb, 2), be16(cdb, 7)); }
void CdRecorder::handle_write12(const Cdb& cdb) { start_write(be32(cdb, 2), be32(cdb, 6)); }

void CdRecorder::handle_synchronize_cache(const Cdb& cdb) {
  constexpr std::uint8_t kImmediate = 0x02;
  const std::optional<Nanoseconds> flush = flush_buffer();
  // A buffer that already ran dry makes the flush fail; otherwise the flush time is taken at once
  // or in the background.
  if (!flush) {
    fail(sense::loss_of_streaming);
    return;
  }
  take_time(*flush, cdb[1] & kImmediate);
}

void CdRecorder::handle_reserve_track(const Cdb& cdb) {
  const std::uint32_t blocks = be32(cdb, 5);
  // Allowed only on a blank disc and only once, until a close clears reserved_blocks_; the size
  // must be from 1 to the capacity.
  if (disc_->record_state() != RecordState::blank || reserved_blocks_ != 0) {
    fail(sense::command_sequence_error);
    return;
  }
  if (blocks == 0 || blocks > disc_->capacity()) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  reserved_blocks_ = blocks;
  take_time(kReserveTrackTime, false);
}

void CdRecorder::handle_send_opc(const Cdb& cdb) {
  constexpr std::uint8_t kDoOpc = 0x01;
  // Byte 1 bit 0 asks for power calibration. A parameter list length in bytes 7 and 8 collects
  // that many bytes, which accept_parameter_list ignores because the opcode is not MODE
  // SELECT(10).
  if (cdb[1] & kDoOpc) take_time(kOpcTime, false);  // test burns in the power calibration area
  if (const std::uint16_t length = be16(cdb, 7)) collect_out(length);
}

void CdRecorder::handle_format_unit(const Cdb&) {
  fail(sense::invalid_opcode);  // a CD-R cannot be formatted
}

void CdRecorder::handle_close_track_session(const Cdb& cdb) {
  constexpr std::uint8_t kImmediate = 0x01;
  constexpr std::uint8_t kCloseTrack = 0x01;
  constexpr std::uint8_t kCloseSession = 0x02;
  const std::uint8_t what = cdb[2] & (kCloseTrack | kCloseSession);
  const RecordState state = disc_->record_state();
  // There must be something to close: at least one of the two bits, on a disc that is neither
  // blank nor complete.
  if (what == 0 || state == RecordState::blank || state == RecordState::complete) {
    fail(sense::command_sequence_error);
    return;
  }
  Nanoseconds time = 0;
  // Only an open track is flushed and pays the close-track time; a closed or spoiled one goes
  // straight on to the session close.
  if (state == RecordState::open) {
    const std::optional<Nanoseconds> flush = flush_buffer();
    if (!flush) {
      fail(sense::loss_of_streaming);
      return;
    }
    time += *flush + kCloseTrackTime;
    disc_->set_record_state(RecordState::closed);
  }
  if (what & kCloseSession) {
    // 11250 lead-in and lead-out sectors at the write rate: 11250 × 2048 / 614400 = 37.5 s at 4x.
    time += static_cast<Nanoseconds>((kLeadInSectors + kLeadOutSectors) * kCdUserBytes * kSecond / write_rate());
    disc_->set_record_state(RecordState::complete);
  }
  // Any reservation ends with the close, whatever was closed.
  reserved_blocks_ = 0;
  take_time(time, cdb[1] & kImmediate);
}

void CdRecorder::handle_read_disc_information(const Cdb& cdb) {
  constexpr std::uint8_t kDiscEmpty = 0x00;
  constexpr std::uint8_t kDiscIncomplete = 0x01;  // appendable
  constexpr std::uint8_t kDiscComplete = 0x02;
  constexpr std::uint8_t kSessionEmpty = 0x00 << 2;
  constexpr std::uint8_t kSessionIncomplete = 0x01 << 2;
  constexpr std::uint8_t kSessionComplete = 0x03 << 2;
  constexpr std::uint8_t kUnrestrictedUse = 0x20;
  std::array<std::uint8_t, 34> data{};
  put_be16(data, 0, static_cast<std::uint32_t>(data.size() - 2));
  // A disc that cannot be recorded is reported as complete.
  const RecordState state = disc_->recordable() ? disc_->record_state() : RecordState::complete;
  switch (state) {
    case RecordState::blank: data[2] = kDiscEmpty | kSessionEmpty; break;
    case RecordState::complete: data[2] = kDiscComplete | kSessionComplete; break;
    default: data[2] = kDiscIncomplete | kSessionIncomplete; break;
  }
  const std::span<const CdTrack> tracks = disc_->tracks();
  data[3] = 1;  // first track
  data[4] = 1;  // sessions
  data[5] = 1;  // first track in the last session
  // The last track of the last session is the last track's number, or 1 on a disc without tracks.
  data[6] = tracks.empty() ? 1 : tracks.back().number;
  data[7] = kUnrestrictedUse;
  if (state == RecordState::complete) {
    // A complete disc has no next session, so both addresses are all ones; otherwise the next
    // lead-in start and the capacity go out in MSF form.
    put_be32(data, 16, 0xFFFFFFFF);  // no further session
    put_be32(data, 20, 0xFFFFFFFF);
  } else {
    put_address(data, 16, msf_frames(97, 26, 66) - kCdLeadInFrames, true);  // lead-in of a 74-minute blank
    put_address(data, 20, disc_->capacity(), true);
  }
  reply(data, be16(cdb, 7));
}

void CdRecorder::handle_read_track_information(const Cdb& cdb) {
  constexpr std::uint8_t kByLba = 0x00;
  constexpr std::uint8_t kByTrackNumber = 0x01;
  constexpr std::uint8_t kInvisibleTrack = 0xFF;
  constexpr std::uint8_t kDamaged = 0x20;
  constexpr std::uint8_t kDataUninterrupted = 0x04;
  constexpr std::uint8_t kReservedTrack = 0x80;
  constexpr std::uint8_t kBlankTrack = 0x40;
  constexpr std::uint8_t kMode1 = 0x01;
  constexpr std::uint8_t kNextWritableValid = 0x01;
  const std::uint32_t number = be32(cdb, 2);
  const std::uint8_t addressing = cdb[1] & 0x03;
  // Only track 1 exists: by number it is 1 or the invisible track 0xFF, and by LBA any address
  // below capacity; other addressing types fail.
  const bool track_one = (addressing == kByTrackNumber && (number == 1 || number == kInvisibleTrack)) ||
                         (addressing == kByLba && number < disc_->capacity());
  if (!track_one) {
    fail(sense::invalid_field_in_cdb);
    return;
  }
  const RecordState state = disc_->recordable() ? disc_->record_state() : RecordState::complete;
  const bool writable = state == RecordState::blank || state == RecordState::open;
  const std::uint32_t written = disc_->sector_count();
  // A writable track's size is its reservation or else the whole capacity; a finished track's size
  // is what was written. Example: capacity 1000 with 300 written and no reservation gives next
  // writable 300 and 700 free blocks.
  const std::uint32_t size = writable ? (reserved_blocks_ ? reserved_blocks_ : disc_->capacity()) : written;
  std::array<std::uint8_t, 28> data{};
  put_be16(data, 0, static_cast<std::uint32_t>(data.size() - 2));
  data[2] = 1;  // track
  data[3] = 1;  // session
  data[5] = static_cast<std::uint8_t>(kDataUninterrupted | (state == RecordState::spoiled ? kDamaged : 0));
  data[6] = static_cast<std::uint8_t>(kMode1 | (state == RecordState::blank ? kBlankTrack : 0) |
                                      (reserved_blocks_ ? kReservedTrack : 0));
  data[7] = writable ? kNextWritableValid : 0;
  // The track always starts at LBA 0.
  put_be32(data, 8, 0);
  put_be32(data, 12, writable ? written : 0);
  put_be32(data, 16, writable ? size - written : 0);
  put_be32(data, 24, size);
  reply(data, be16(cdb, 7));
}

}  // namespace sim
