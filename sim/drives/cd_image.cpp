/*
 * Gives the CD drive models three kinds of medium behind the CdImage interface: a plain ISO file,
 * a cue sheet with its BIN files, and a recordable image that grows as it is written. Each one
 * reads sectors from its host file only when asked. read_raw either copies a stored 2352-byte
 * sector, or places 2048 stored bytes at the Mode 1 user offset and lets build_mode1_sector fill
 * sync, header, EDC and ECC around them. CueBinImage::open parses the whole sheet before laying
 * out files and track lengths, because both depend on file sizes and on the next track's INDEX 01.
 * The recordable image keeps its record state in a side file that is written on each state change
 * and read back on reopening.
 */
#include "sim/drives/cd_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

// Scans every track and keeps the last one whose range [start_lba, start_lba + length) holds lba.
// Sectors outside all tracks, such as a BIN file's sectors before its first INDEX 01, give
// nullptr.
const CdTrack* CdImage::track_at(std::uint32_t lba) const {
  const CdTrack* found = nullptr;
  for (const CdTrack& track : tracks()) {
    if (track.start_lba <= lba && lba < track.start_lba + track.length) found = &track;
  }
  return found;
}

// --- ISO ---------------------------------------------------------------------

IsoImage::IsoImage(std::unique_ptr<ImageFile> file) : file_(std::move(file)) {
  // Rounds up, so a trailing partial sector counts: a 5000-byte file gives (5000 + 2047) / 2048 =
  // 3 sectors.
  const auto sectors = static_cast<std::uint32_t>((file_->size() + kCdUserBytes - 1) / kCdUserBytes);
  track_ = {1, TrackKind::mode1, 0, sectors};
}

std::unique_ptr<IsoImage> IsoImage::open(const std::filesystem::path& path) {
  auto file = std::make_unique<ImageFile>(path, ImageFile::Access::read_only);
  if (!file->is_open()) return nullptr;
  return std::unique_ptr<IsoImage>(new IsoImage(std::move(file)));
}

bool IsoImage::read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) {
  // The bound keeps reads inside the one track, and the offset is widened to 64 bits before
  // multiplying.
  if (lba >= track_.length) return false;
  return file_->read_at(std::uint64_t{lba} * kCdUserBytes, out);
}

bool IsoImage::read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) {
  // User data goes in first because build_mode1_sector computes EDC and ECC over it; a failed read
  // returns false without building the sector.
  if (!read_user(lba, out.subspan<cd_raw::mode1_user, kCdUserBytes>())) return false;
  build_mode1_sector(lba, out);
  return true;
}

// --- BIN/CUE -----------------------------------------------------------------

namespace {

std::string upper(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The file name of a FILE line: quoted (may hold spaces) or a single word.
std::string file_name_of(std::istringstream& line) {
  line >> std::ws;
  std::string name;
  // For "my disc.bin" BINARY the quote is skipped and getline stops at the closing quote, giving
  // my disc.bin; an unquoted name ends at the first blank.
  if (line.peek() == '"') {
    line.get();
    std::getline(line, name, '"');
  } else {
    line >> name;
  }
  return name;
}

bool parse_msf(const std::string& text, std::uint32_t& frames) {
  unsigned m = 0, s = 0, f = 0;
  char colon1 = 0, colon2 = 0;
  std::istringstream in(text);
  // Needs two colons, seconds below 60 and frames below 75, so 00:61:00 fails; minutes are
  // unbounded and trailing text is ignored.
  if (!(in >> m >> colon1 >> s >> colon2 >> f) || colon1 != ':' || colon2 != ':' || s >= 60 || f >= 75) return false;
  // In the tests 00:00:06 becomes frame offset 6 within its file.
  frames = msf_frames(m, s, f);
  return true;
}

// Each cue track type with the bytes one of its sectors takes in the BIN file; only MODE1/2048
// stores bare user data.
struct TrackType {
  const char* name;
  TrackKind kind;
  std::uint32_t sector_bytes;
};
constexpr TrackType kTrackTypes[] = {
    {"MODE1/2048", TrackKind::mode1, kCdUserBytes},
    {"MODE1/2352", TrackKind::mode1, kCdRawBytes},
    {"MODE2/2352", TrackKind::mode2, kCdRawBytes},
    {"AUDIO", TrackKind::audio, kCdRawBytes},
};

}  // namespace

std::unique_ptr<CueBinImage> CueBinImage::open(const std::filesystem::path& cue_path, std::string* error) {
  // Every failure goes through here, so error is set only when the caller passed one, and the
  // partly built image is dropped with its open files.
  auto fail = [&](std::string why) -> std::unique_ptr<CueBinImage> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  std::ifstream sheet(cue_path);
  if (!sheet) return fail("cannot open " + cue_path.string());

  std::unique_ptr<CueBinImage> image(new CueBinImage);
  // Tracks wait here until the sheet ends, because a track's length depends on the next INDEX 01
  // or its file's size; file indexes files_ as it was when the TRACK line came.
  struct Pending {
    std::size_t file;
    std::uint8_t number;
    TrackKind kind;
    std::uint32_t sector_bytes;
    std::uint32_t index1 = 0;
    bool has_index1 = false;
    std::string isrc{};
  };
  std::vector<Pending> pending;
  std::uint32_t next_lba = 0;
  std::string text;
  // Keywords match case-insensitively; lines with any other keyword are skipped without complaint.
  while (std::getline(sheet, text)) {
    std::istringstream line(text);
    std::string keyword;
    line >> keyword;
    keyword = upper(keyword);
    if (keyword == "FILE") {
      const std::string name = file_name_of(line);
      // Names resolve relative to the cue sheet's folder, and each file is opened as its line is
      // read, so a missing one fails at once.
      const std::filesystem::path bin = cue_path.parent_path() / name;
      auto file = std::make_unique<ImageFile>(bin, ImageFile::Access::read_only);
      if (!file->is_open()) return fail("cannot open " + bin.string());
      // first_lba, sectors and sector_bytes are filled in after the sheet is read.
      image->files_.push_back({std::move(file), 0, 0, 0});
    } else if (keyword == "TRACK") {
      unsigned number = 0;
      std::string type;
      line >> number >> type;
      // A TRACK is tied to the last FILE, so one must come first.
      if (image->files_.empty()) return fail("TRACK before FILE");
      const TrackType* found = nullptr;
      for (const TrackType& candidate : kTrackTypes) {
        if (upper(type) == candidate.name) found = &candidate;
      }
      if (!found) return fail("unsupported track type " + type);
      pending.push_back({image->files_.size() - 1, static_cast<std::uint8_t>(number), found->kind,
                         found->sector_bytes});
    } else if (keyword == "CATALOG") {
      line >> image->catalog_;
    } else if (keyword == "ISRC") {
      if (pending.empty()) return fail("ISRC before TRACK");
      // An ISRC belongs to the most recent TRACK.
      line >> pending.back().isrc;
    } else if (keyword == "INDEX") {
      unsigned index = 0;
      std::string time;
      line >> index >> time;
      if (pending.empty()) return fail("INDEX before TRACK");
      std::uint32_t frames = 0;
      if (!parse_msf(time, frames)) return fail("bad INDEX time " + time);
      // Only INDEX 01 is kept, as the track start; other indexes must still carry a valid time,
      // and a repeated INDEX 01 overrides the earlier one.
      if (index == 1) {
        pending.back().index1 = frames;
        pending.back().has_index1 = true;
      }
    }
  }
  if (pending.empty()) return fail("no tracks");

  // Lay the files out one after another; a file's sector size is that of its
  // first track.
  for (std::size_t f = 0; f < image->files_.size(); ++f) {
    BinFile& bin = image->files_[f];
    auto first = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.file == f; });
    // A file that no track names is sized as raw 2352-byte sectors.
    bin.sector_bytes = first == pending.end() ? kCdRawBytes : first->sector_bytes;
    bin.first_lba = next_lba;
    // Integer division drops a trailing partial sector. In the tests disc.bin holds 9 raw sectors
    // at LBA 0 to 8 and data.bin 2 user sectors at LBA 9 and 10, so sector_count_ is 11.
    bin.sectors = static_cast<std::uint32_t>(bin.file->size() / bin.sector_bytes);
    next_lba += bin.sectors;
  }
  image->sector_count_ = next_lba;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    if (!p.has_index1) return fail("track without INDEX 01");
    const BinFile& bin = image->files_[p.file];
    const std::uint32_t start = bin.first_lba + p.index1;
    std::uint32_t end = bin.first_lba + bin.sectors;
    // A track runs to the next INDEX 01 in the same file, or else to its file's end, so the next
    // track's INDEX 00 pregap counts toward this one: in the test track 1 covers LBA 0 to 5, while
    // track 2 starts at 00:00:06.
    if (i + 1 < pending.size() && pending[i + 1].file == p.file) end = bin.first_lba + pending[i + 1].index1;
    // start == end is let through as an empty track.
    if (start > end) return fail("track starts beyond its file");
    image->tracks_.push_back({p.number, p.kind, start, end - start, p.isrc});
  }
  return image;
}

// Linear search in layout order; LBAs at or past sector_count_ give nullptr.
const CueBinImage::BinFile* CueBinImage::file_at(std::uint32_t lba) const {
  for (const BinFile& bin : files_) {
    if (lba >= bin.first_lba && lba < bin.first_lba + bin.sectors) return &bin;
  }
  return nullptr;
}

bool CueBinImage::read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) {
  const BinFile* bin = file_at(lba);
  if (!bin) return false;
  // The offset is within this one file: LBA 7 in disc.bin is 7 * 2352 bytes in.
  const std::uint64_t offset = std::uint64_t{lba - bin->first_lba} * bin->sector_bytes;
  // A raw file returns the stored bytes as they are, audio included, with nothing regenerated.
  if (bin->sector_bytes == kCdRawBytes) return bin->file->read_at(offset, out);
  // A 2048-byte file has no raw form, so a Mode 1 sector is built around the stored data, as
  // IsoImage does.
  if (!bin->file->read_at(offset, out.subspan<cd_raw::mode1_user, kCdUserBytes>())) return false;
  build_mode1_sector(lba, out);
  return true;
}

bool CueBinImage::read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) {
  const CdTrack* track = track_at(lba);
  const BinFile* bin = file_at(lba);
  // Sectors of an audio track are refused; sectors in a file but in no track are read as Mode 1.
  if (!bin || (track && !track->data())) return false;
  const std::uint64_t offset = std::uint64_t{lba - bin->first_lba} * bin->sector_bytes;
  if (bin->sector_bytes == kCdUserBytes) return bin->file->read_at(offset, out);
  // In a raw file the user data sits at the Mode 2 or Mode 1 user offset of the stored sector,
  // chosen by the track kind.
  const std::size_t user = track && track->kind == TrackKind::mode2 ? cd_raw::mode2_user : cd_raw::mode1_user;
  return bin->file->read_at(offset + user, out);
}

// --- Blank disc --------------------------------------------------------------

namespace {
// The words written to and read from the state file, one per RecordState.
constexpr std::pair<RecordState, const char*> kStateNames[] = {
    {RecordState::blank, "blank"},   {RecordState::open, "open"},       {RecordState::closed, "closed"},
    {RecordState::complete, "complete"}, {RecordState::spoiled, "spoiled"},
};
}  // namespace

BlankDiscImage::BlankDiscImage(std::unique_ptr<ImageFile> file, std::filesystem::path path, std::uint32_t capacity)
    : file_(std::move(file)), path_(std::move(path)), capacity_(capacity) {
  // Existing data sets the written length, capped at capacity and ignoring a trailing partial
  // sector.
  written_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(file_->size() / kCdUserBytes, capacity_));
  track_ = {1, TrackKind::mode1, 0, written_};
  // An empty image starts blank and a written one complete. A state file whose first word matches
  // a name overrides this; an unknown word or a missing file keeps the default.
  state_ = written_ == 0 ? RecordState::blank : RecordState::complete;
  std::ifstream saved(state_file_for(path_));
  std::string name;
  if (saved >> name) {
    for (const auto& [state, text] : kStateNames) {
      if (name == text) state_ = state;
    }
  }
}

std::filesystem::path BlankDiscImage::state_file_for(const std::filesystem::path& image) {
  // Appends rather than replaces the extension: blank.img keeps its state in blank.img.state.
  return std::filesystem::path(image.string() + ".state");
}

void BlankDiscImage::set_record_state(RecordState state) {
  // The in-memory state changes even when the state file then cannot be written; the file is
  // truncated and holds just the name.
  state_ = state;
  std::ofstream saved(state_file_for(path_), std::ios::trunc);
  for (const auto& [known, text] : kStateNames) {
    if (known == state) saved << text << '\n';
  }
}

std::unique_ptr<BlankDiscImage> BlankDiscImage::open(const std::filesystem::path& path, std::uint32_t capacity) {
  const bool exists = std::filesystem::exists(path);
  // An existing file is opened read-write so earlier sectors stay; a missing one is created empty.
  auto file = std::make_unique<ImageFile>(path, exists ? ImageFile::Access::read_write : ImageFile::Access::create);
  if (!file->is_open()) return nullptr;
  return std::unique_ptr<BlankDiscImage>(new BlankDiscImage(std::move(file), path, capacity));
}

std::span<const CdTrack> BlankDiscImage::tracks() const {
  // With nothing written no track shows, which is the invisible track of a blank disc.
  if (written_ == 0) return {};
  return {&track_, 1};
}

bool BlankDiscImage::read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) {
  if (lba >= written_) return false;
  return file_->read_at(std::uint64_t{lba} * kCdUserBytes, out);
}

bool BlankDiscImage::read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) {
  if (!read_user(lba, out.subspan<cd_raw::mode1_user, kCdUserBytes>())) return false;
  build_mode1_sector(lba, out);
  return true;
}

bool BlankDiscImage::write_user(std::uint32_t lba, std::span<const std::uint8_t, kCdUserBytes> data) {
  // Writes go through while the disc is blank, open or closed; complete and spoiled discs refuse
  // them, as does any LBA at or past capacity.
  if (lba >= capacity_ || state_ == RecordState::complete || state_ == RecordState::spoiled) return false;
  if (!file_->write_at(std::uint64_t{lba} * kCdUserBytes, data)) return false;
  // The LBA need not be the next writable one: writing LBA 5 on an empty disc sets written_ to 6.
  // The state is left as it is, and track_.length follows so that tracks() and sector_count()
  // agree.
  written_ = std::max(written_, lba + 1);
  track_.length = written_;
  return true;
}

std::unique_ptr<CdImage> open_cd_medium(const CdMediumConfig& config) {
  switch (config.kind) {
    case CdMediumConfig::Kind::none: return nullptr;
    case CdMediumConfig::Kind::iso: return IsoImage::open(config.path);
    // No error string is passed, so why a cue sheet failed is not kept.
    case CdMediumConfig::Kind::cue_bin: return CueBinImage::open(config.path);
    case CdMediumConfig::Kind::blank: return BlankDiscImage::open(config.path, config.blank_capacity);
  }
  // Reached only for a kind value outside the enumerators.
  return nullptr;
}

}  // namespace sim
