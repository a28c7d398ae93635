// Where an output file is written until it is complete: a fresh file of its
// own next to the target, created exclusively (two runs writing the same
// target never share one), and renamed onto the target only once everything
// is in it. Until then the target keeps what it had; a part file that is not
// kept is removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// What stands in the way of writing target, in words ("out.iso is a
// directory"), or nullopt. Follows a symbolic link to an existing regular file.
std::optional<std::string> output_problem(const std::filesystem::path& target);

// The part files next to target, of this run or any other ("out.iso.part-*").
std::vector<std::filesystem::path> part_files_of(const std::filesystem::path& target);

class PartFile {
 public:
  // Checks the target and creates the part file; nullptr with error set when
  // the target cannot be written.
  static std::unique_ptr<PartFile> create(const std::filesystem::path& target, std::string& error);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Where the file goes: the target itself, or the file its symbolic link names.
  const std::filesystem::path& target() const { return target_; }
  bool through_symlink() const { return through_symlink_; }
  std::uint64_t bytes_written() const { return bytes_written_; }

  // False with error() saying why (errno text).
  bool write(std::span<const std::uint8_t> bytes);
  const std::string& error() const { return error_; }

  // Flushes the part file to the disk and renames it onto the target; false
  // (the part file removed, the target untouched) with error set.
  bool keep(std::string& error);
  // Removes the part file; the target keeps what it had.
  void discard();

 private:
  PartFile(std::filesystem::path path, std::filesystem::path target, bool through_symlink, std::FILE* file);

  std::filesystem::path path_;
  std::filesystem::path target_;
  bool through_symlink_;
  std::FILE* file_;
  std::uint64_t bytes_written_ = 0;
  std::string error_;
  bool done_ = false;
};

}  // namespace sim
