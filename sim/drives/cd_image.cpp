#include "sim/drives/cd_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

const CdTrack* CdImage::track_at(std::uint32_t lba) const {
  const CdTrack* found = nullptr;
  for (const CdTrack& track : tracks()) {
    if (track.start_lba <= lba && lba < track.start_lba + track.length) found = &track;
  }
  return found;
}

// --- ISO ---------------------------------------------------------------------

IsoImage::IsoImage(std::unique_ptr<ImageFile> file) : file_(std::move(file)) {
  const auto sectors = static_cast<std::uint32_t>((file_->size() + kCdUserBytes - 1) / kCdUserBytes);
  track_ = {1, TrackKind::mode1, 0, sectors};
}

namespace {

template <class Image>
std::unique_ptr<Image> failed(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return nullptr;
}

// "878 MiB"
std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::string too_large(std::uint64_t bytes, std::uint64_t sector_bytes) {
  return "too large for a CD: " + mebibytes(bytes) + ", " + std::to_string(bytes / sector_bytes) +
         " blocks; a CD holds at most " + std::to_string(kMaxCdBlocks) + " blocks (" +
         mebibytes(std::uint64_t{kMaxCdBlocks} * sector_bytes) + ")";
}

constexpr std::array<std::uint8_t, cd_raw::sync_bytes> kSyncPattern{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

}  // namespace

std::string media_file_problem(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return ec ? ec.message() : std::string(std::strerror(ENOENT));
  }
  if (std::filesystem::is_directory(status)) return "it is a directory, not an image file";
  if (!std::filesystem::is_regular_file(status)) {
    return "it is not a regular file (a device, FIFO or socket); media must be image files";
  }
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return std::strerror(errno);
  if (std::filesystem::file_size(path, ec) == 0) return "the file is empty";
  return {};
}

bool holds_raw_sectors(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size % kCdRawBytes != 0) return false;
  std::ifstream in(path, std::ios::binary);
  std::array<char, cd_raw::sync_bytes> start{};
  if (!in.read(start.data(), static_cast<std::streamsize>(start.size()))) return false;
  return std::equal(start.begin(), start.end(), kSyncPattern.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::unique_ptr<IsoImage> IsoImage::open(const std::filesystem::path& path, std::string* error) {
  if (std::string problem = media_file_problem(path); !problem.empty()) return failed<IsoImage>(error, problem);
  auto file = std::make_unique<ImageFile>(path, ImageFile::Access::read_only);
  if (!file->is_open()) return failed<IsoImage>(error, std::strerror(errno));
  if (file->size() > std::uint64_t{kMaxCdBlocks} * kCdUserBytes) {
    return failed<IsoImage>(error, too_large(file->size(), kCdUserBytes));
  }
  return std::unique_ptr<IsoImage>(new IsoImage(std::move(file)));
}

bool IsoImage::read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) {
  if (lba >= track_.length) return false;
  return file_->read_at(std::uint64_t{lba} * kCdUserBytes, out);
}

bool IsoImage::read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) {
  if (!read_user(lba, out.subspan<cd_raw::mode1_user, kCdUserBytes>())) return false;
  build_mode1_sector(lba, out);
  return true;
}

// --- BIN/CUE -----------------------------------------------------------------

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The file name of a FILE line: quoted (may hold spaces) or a single word.
std::string file_name_of(std::istringstream& line) {
  line >> std::ws;
  std::string name;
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
  if (!(in >> m >> colon1 >> s >> colon2 >> f) || colon1 != ':' || colon2 != ':' || s >= 60 || f >= 75) return false;
  frames = msf_frames(m, s, f);
  return true;
}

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
  auto fail = [&](std::string why) -> std::unique_ptr<CueBinImage> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (std::string problem = media_file_problem(cue_path); !problem.empty()) return fail(problem);
  std::ifstream sheet(cue_path);
  if (!sheet) return fail(std::strerror(errno));

  std::unique_ptr<CueBinImage> image(new CueBinImage);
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
  while (std::getline(sheet, text)) {
    std::istringstream line(text);
    std::string keyword;
    line >> keyword;
    keyword = upper(keyword);
    if (keyword == "FILE") {
      const std::string name = file_name_of(line);
      const std::filesystem::path bin = cue_path.parent_path() / name;
      if (std::string problem = media_file_problem(bin); !problem.empty()) {
        return fail("its FILE " + bin.string() + ": " + problem);
      }
      auto file = std::make_unique<ImageFile>(bin, ImageFile::Access::read_only);
      if (!file->is_open()) return fail("its FILE " + bin.string() + ": " + std::strerror(errno));
      image->files_.push_back({std::move(file), 0, 0, 0});
    } else if (keyword == "TRACK") {
      unsigned number = 0;
      std::string type;
      line >> number >> type;
      if (image->files_.empty()) return fail("TRACK before FILE");
      const TrackType* found = nullptr;
      for (const TrackType& candidate : kTrackTypes) {
        if (upper(type) == candidate.name) found = &candidate;
      }
      if (!found) {
        return fail("unsupported track type \"" + type + "\" (MODE1/2048, MODE1/2352, MODE2/2352 or AUDIO)");
      }
      pending.push_back({image->files_.size() - 1, static_cast<std::uint8_t>(number), found->kind,
                         found->sector_bytes});
    } else if (keyword == "CATALOG") {
      line >> image->catalog_;
    } else if (keyword == "ISRC") {
      if (pending.empty()) return fail("ISRC before TRACK");
      line >> pending.back().isrc;
    } else if (keyword == "INDEX") {
      unsigned index = 0;
      std::string time;
      line >> index >> time;
      if (pending.empty()) return fail("INDEX before TRACK");
      std::uint32_t frames = 0;
      if (!parse_msf(time, frames)) return fail("bad INDEX time " + time);
      if (index == 1) {
        pending.back().index1 = frames;
        pending.back().has_index1 = true;
      }
    }
  }
  if (pending.empty()) return fail("not a cue sheet: it has no TRACK line");

  // Lay the files out one after another; a file's sector size is that of its
  // first track.
  for (std::size_t f = 0; f < image->files_.size(); ++f) {
    BinFile& bin = image->files_[f];
    auto first = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.file == f; });
    bin.sector_bytes = first == pending.end() ? kCdRawBytes : first->sector_bytes;
    bin.first_lba = next_lba;
    bin.sectors = static_cast<std::uint32_t>(bin.file->size() / bin.sector_bytes);
    next_lba += bin.sectors;
  }
  image->sector_count_ = next_lba;
  if (next_lba > kMaxCdBlocks) return fail("the cue sheet's files hold " + std::to_string(next_lba) +
                                           " blocks; a CD holds at most " + std::to_string(kMaxCdBlocks));
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    if (!p.has_index1) return fail("track without INDEX 01");
    const BinFile& bin = image->files_[p.file];
    const std::uint32_t start = bin.first_lba + p.index1;
    std::uint32_t end = bin.first_lba + bin.sectors;
    if (i + 1 < pending.size() && pending[i + 1].file == p.file) end = bin.first_lba + pending[i + 1].index1;
    if (start > end) return fail("track starts beyond its file");
    image->tracks_.push_back({p.number, p.kind, start, end - start, p.isrc});
  }
  return image;
}

std::unique_ptr<CueBinImage> CueBinImage::open_raw(const std::filesystem::path& bin_path, std::string* error) {
  if (std::string problem = media_file_problem(bin_path); !problem.empty()) return failed<CueBinImage>(error, problem);
  auto file = std::make_unique<ImageFile>(bin_path, ImageFile::Access::read_only);
  if (!file->is_open()) return failed<CueBinImage>(error, std::strerror(errno));
  const std::uint64_t sectors = file->size() / kCdRawBytes;
  if (sectors > kMaxCdBlocks) return failed<CueBinImage>(error, too_large(file->size(), kCdRawBytes));
  std::array<std::uint8_t, kCdRawBytes> first{};
  if (!file->read_at(0, first)) return failed<CueBinImage>(error, "cannot read its first sector");
  constexpr std::size_t kModeByte = cd_raw::header + 3;
  const TrackKind kind = first[kModeByte] == 2 ? TrackKind::mode2 : TrackKind::mode1;
  std::unique_ptr<CueBinImage> image(new CueBinImage);
  const auto count = static_cast<std::uint32_t>(sectors);
  image->files_.push_back({std::move(file), 0, count, static_cast<std::uint32_t>(kCdRawBytes)});
  image->tracks_.push_back({1, kind, 0, count});
  image->sector_count_ = count;
  return image;
}

const CueBinImage::BinFile* CueBinImage::file_at(std::uint32_t lba) const {
  for (const BinFile& bin : files_) {
    if (lba >= bin.first_lba && lba < bin.first_lba + bin.sectors) return &bin;
  }
  return nullptr;
}

bool CueBinImage::read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) {
  const BinFile* bin = file_at(lba);
  if (!bin) return false;
  const std::uint64_t offset = std::uint64_t{lba - bin->first_lba} * bin->sector_bytes;
  if (bin->sector_bytes == kCdRawBytes) return bin->file->read_at(offset, out);
  if (!bin->file->read_at(offset, out.subspan<cd_raw::mode1_user, kCdUserBytes>())) return false;
  build_mode1_sector(lba, out);
  return true;
}

bool CueBinImage::read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) {
  const CdTrack* track = track_at(lba);
  const BinFile* bin = file_at(lba);
  if (!bin || (track && !track->data())) return false;
  const std::uint64_t offset = std::uint64_t{lba - bin->first_lba} * bin->sector_bytes;
  if (bin->sector_bytes == kCdUserBytes) return bin->file->read_at(offset, out);
  const std::size_t user = track && track->kind == TrackKind::mode2 ? cd_raw::mode2_user : cd_raw::mode1_user;
  return bin->file->read_at(offset + user, out);
}

// --- Blank disc --------------------------------------------------------------

namespace {
constexpr std::pair<RecordState, const char*> kStateNames[] = {
    {RecordState::blank, "blank"},   {RecordState::open, "open"},       {RecordState::closed, "closed"},
    {RecordState::complete, "complete"}, {RecordState::spoiled, "spoiled"},
};
}  // namespace

BlankDiscImage::BlankDiscImage(std::unique_ptr<ImageFile> file, std::filesystem::path path, std::uint32_t capacity)
    : file_(std::move(file)), path_(std::move(path)), capacity_(capacity) {
  written_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(file_->size() / kCdUserBytes, capacity_));
  track_ = {1, TrackKind::mode1, 0, written_};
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
  return std::filesystem::path(image.string() + ".state");
}

void BlankDiscImage::set_record_state(RecordState state) {
  state_ = state;
  std::ofstream saved(state_file_for(path_), std::ios::trunc);
  for (const auto& [known, text] : kStateNames) {
    if (known == state) saved << text << '\n';
  }
}

std::unique_ptr<BlankDiscImage> BlankDiscImage::open(const std::filesystem::path& path, std::uint32_t capacity) {
  const bool exists = std::filesystem::exists(path);
  auto file = std::make_unique<ImageFile>(path, exists ? ImageFile::Access::read_write : ImageFile::Access::create);
  if (!file->is_open()) return nullptr;
  return std::unique_ptr<BlankDiscImage>(new BlankDiscImage(std::move(file), path, capacity));
}

std::span<const CdTrack> BlankDiscImage::tracks() const {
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
  if (lba >= capacity_ || state_ == RecordState::complete || state_ == RecordState::spoiled) return false;
  if (!file_->write_at(std::uint64_t{lba} * kCdUserBytes, data)) return false;
  written_ = std::max(written_, lba + 1);
  track_.length = written_;
  return true;
}

std::unique_ptr<CdImage> open_cd_medium(const CdMediumConfig& config, std::string* error) {
  switch (config.kind) {
    case CdMediumConfig::Kind::none: return nullptr;
    case CdMediumConfig::Kind::iso:
      // A .bin of raw sectors read as 2048-byte blocks would hand out sync
      // and headers as data.
      if (holds_raw_sectors(config.path)) return CueBinImage::open_raw(config.path, error);
      return IsoImage::open(config.path, error);
    case CdMediumConfig::Kind::cue_bin: return CueBinImage::open(config.path, error);
    case CdMediumConfig::Kind::blank: return BlankDiscImage::open(config.path, config.blank_capacity);
  }
  return nullptr;
}

}  // namespace sim
