// CD media for the drive models: a 2048-byte-sector ISO image, a BIN/CUE raw
// image (data and audio tracks), and a recordable blank disc backed by a
// file. All of them read sectors from the host file on demand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/drives/cd_sector.h"
#include "sim/drives/image_file.h"

namespace sim {

enum class TrackKind : std::uint8_t { mode1, mode2, audio };

struct CdTrack {
  std::uint8_t number;
  TrackKind kind;
  std::uint32_t start_lba;
  std::uint32_t length;  // sectors
  std::string isrc{};    // the track's ISRC (12 characters), when the disc carries one
  bool data() const { return kind != TrackKind::audio; }
};

// How far a recordable disc has been written.
enum class RecordState : std::uint8_t {
  blank,     // nothing written: one invisible track from LBA 0
  open,      // a track is being written; more may follow at the next writable address
  closed,    // the track is closed, the session not yet
  complete,  // the session is closed: no more writing
  spoiled,   // the write buffer ran dry in the middle of the track: a coaster
};

class CdImage {
 public:
  virtual ~CdImage() = default;
  // Sectors in the program area; the lead-out starts here.
  virtual std::uint32_t sector_count() const = 0;
  virtual std::span<const CdTrack> tracks() const = 0;
  // The 2048 user-data bytes of a data sector; false for audio sectors,
  // sectors beyond the end or a host read failure.
  virtual bool read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) = 0;
  // The whole 2352-byte sector as the disc carries it.
  virtual bool read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) = 0;

  // The media catalogue number (13 digits), when the disc carries one.
  virtual std::string_view catalog() const { return {}; }

  // Recordable media only.
  virtual bool recordable() const { return false; }
  virtual std::uint32_t capacity() const { return sector_count(); }
  virtual bool write_user(std::uint32_t, std::span<const std::uint8_t, kCdUserBytes>) { return false; }
  virtual RecordState record_state() const { return RecordState::complete; }
  virtual void set_record_state(RecordState) {}
  // Where the next write must start (the end of what was written).
  std::uint32_t next_writable() const { return sector_count(); }
  bool closed() const { return record_state() == RecordState::complete; }

  // The track holding lba, or nullptr.
  const CdTrack* track_at(std::uint32_t lba) const;
};

// A plain image of 2048-byte user-data sectors: one Mode 1 data track.
class IsoImage final : public CdImage {
 public:
  // nullptr when the file cannot be opened.
  static std::unique_ptr<IsoImage> open(const std::filesystem::path& path);

  std::uint32_t sector_count() const override { return track_.length; }
  std::span<const CdTrack> tracks() const override { return {&track_, 1}; }
  bool read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) override;
  bool read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) override;

 private:
  explicit IsoImage(std::unique_ptr<ImageFile> file);
  std::unique_ptr<ImageFile> file_;
  CdTrack track_{};
};

// A cue sheet with its BIN files: tracks MODE1/2048, MODE1/2352, MODE2/2352
// and AUDIO, INDEX 01 as each track's start; files follow one another on the
// disc in cue-sheet order.
class CueBinImage final : public CdImage {
 public:
  // nullptr when the sheet cannot be read or names no usable track; error (if
  // given) then says why.
  static std::unique_ptr<CueBinImage> open(const std::filesystem::path& cue_path, std::string* error = nullptr);

  std::uint32_t sector_count() const override { return sector_count_; }
  std::span<const CdTrack> tracks() const override { return tracks_; }
  bool read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) override;
  bool read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) override;
  std::string_view catalog() const override { return catalog_; }

 private:
  struct BinFile {
    std::unique_ptr<ImageFile> file;
    std::uint32_t first_lba;
    std::uint32_t sectors;
    std::uint32_t sector_bytes;  // 2048 or 2352
  };
  CueBinImage() = default;
  const BinFile* file_at(std::uint32_t lba) const;

  std::vector<BinFile> files_;
  std::vector<CdTrack> tracks_;
  std::uint32_t sector_count_ = 0;
  std::string catalog_;
};

// A recordable disc: 2048-byte sectors written into a host file; what has
// been written forms one data track, the rest of the capacity is blank. How
// far the disc got (open, closed, a coaster) is kept beside the file in
// FILE.state, so the disc can be taken out and put in again.
class BlankDiscImage final : public CdImage {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 74 * 60 * kCdFramesPerSecond - kCdLeadInFrames;
  // Opens or creates the file. An empty file is a blank disc; a written one
  // without a state file counts as a finished disc.
  static std::unique_ptr<BlankDiscImage> open(const std::filesystem::path& path,
                                              std::uint32_t capacity = kDefaultCapacity);

  std::uint32_t sector_count() const override { return written_; }
  std::span<const CdTrack> tracks() const override;
  bool read_user(std::uint32_t lba, std::span<std::uint8_t, kCdUserBytes> out) override;
  bool read_raw(std::uint32_t lba, std::span<std::uint8_t, kCdRawBytes> out) override;

  bool recordable() const override { return true; }
  std::uint32_t capacity() const override { return capacity_; }
  bool write_user(std::uint32_t lba, std::span<const std::uint8_t, kCdUserBytes> data) override;
  RecordState record_state() const override { return state_; }
  void set_record_state(RecordState state) override;

  // The file beside the image that keeps its record state.
  static std::filesystem::path state_file_for(const std::filesystem::path& image);

 private:
  BlankDiscImage(std::unique_ptr<ImageFile> file, std::filesystem::path path, std::uint32_t capacity);
  std::unique_ptr<ImageFile> file_;
  std::filesystem::path path_;
  std::uint32_t capacity_;
  std::uint32_t written_ = 0;
  RecordState state_ = RecordState::blank;
  CdTrack track_{};
};

// What a CD drive holds, as a machine description names it.
struct CdMediumConfig {
  enum class Kind : std::uint8_t { none, iso, cue_bin, blank };
  Kind kind = Kind::none;
  std::filesystem::path path;
  std::uint32_t blank_capacity = BlankDiscImage::kDefaultCapacity;
};

// nullptr for Kind::none and for an image that cannot be opened.
std::unique_ptr<CdImage> open_cd_medium(const CdMediumConfig& config);

}  // namespace sim
