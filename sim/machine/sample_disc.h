// The sample disc: a small ISO 9660 image that the front end puts in the
// default machine's CD-ROM drive when no other medium is named. It is made
// by xorriso from generated files (a README and a few files of pseudo-random
// content) and kept in a per-user cache directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct SampleFile {
  std::string name;        // path inside the disc, '/'-separated
  std::uint64_t bytes = 0;
  std::uint32_t stream = 0;  // which pseudo-random stream fills it
};

struct SampleDiscLayout {
  std::string volume_id;
  std::string readme;  // README.TXT; empty: none
  std::vector<SampleFile> files;
};

// About 2 MiB in a README and a handful of files, one in a subdirectory.
SampleDiscLayout default_sample_layout();

// The deterministic content of a sample file.
std::vector<std::uint8_t> sample_file_bytes(const SampleFile& file);

// Writes the layout's files under dir (which must exist).
void write_sample_tree(const std::filesystem::path& dir, const SampleDiscLayout& layout);

// Runs xorriso (as a child process, never through a shell) to master the
// files under dir into an ISO 9660 image with Joliet names. Throws
// std::runtime_error with xorriso's complaint when it fails or is missing.
void master_iso_image(const std::filesystem::path& dir, const std::filesystem::path& out, const std::string& volume_id);

// Writes the layout into a temporary directory and masters it into out;
// out appears complete or not at all.
void make_sample_disc(const std::filesystem::path& out, const SampleDiscLayout& layout);

// $XDG_CACHE_HOME/kssim, else ~/.cache/kssim, else a per-user folder in the
// temporary directory; created when missing.
std::filesystem::path kssim_cache_dir();

// The default sample disc in the cache, made first when it is missing.
std::filesystem::path cached_sample_disc();

}  // namespace sim
