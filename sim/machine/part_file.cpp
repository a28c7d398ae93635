#include "sim/machine/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace sim {
namespace {

namespace fs = std::filesystem;

// What the file at path is, by lstat/stat (without exceptions).
struct Found {
  bool exists = false;
  bool symlink = false;
  fs::file_type type = fs::file_type::none;
};

Found look_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(path, ec);
  if (ec || !fs::exists(link)) return {};
  Found found{true, fs::is_symlink(link), link.type()};
  if (found.symlink) found.type = fs::status(path, ec).type();
  return found;
}

std::string quoted(const fs::path& path) { return path.string(); }

// The target a symbolic link leads to; the link itself otherwise.
fs::path resolved(const fs::path& target) {
  std::error_code ec;
  const fs::path real = fs::canonical(target, ec);
  return ec ? target : real;
}

fs::path directory_of(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The permissions a newly created file would get (0666 less the umask);
// mkstemp makes its files 0600.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> output_problem(const fs::path& target) {
  if (target.empty()) return "no output file named";
  const Found found = look_at(target);
  if (found.symlink && found.type == fs::file_type::not_found) {
    return quoted(target) + " is a symbolic link to a file that does not exist";
  }
  if (found.type == fs::file_type::directory) return quoted(target) + " is a directory";
  if (found.exists && found.type != fs::file_type::regular) {
    return quoted(target) + " exists and is not a regular file (a device, FIFO or socket); only regular files are replaced";
  }
  const fs::path real = found.symlink ? resolved(target) : target;
  if (found.exists && ::access(real.c_str(), W_OK) != 0) {
    return quoted(target) + " is not writable: " + std::strerror(errno);
  }
  const fs::path dir = directory_of(real);
  const Found folder = look_at(dir);
  if (folder.type == fs::file_type::not_found || !folder.exists) return "the directory " + quoted(dir) + " does not exist";
  if (folder.type != fs::file_type::directory) return quoted(dir) + " is not a directory";
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return "cannot create files in " + quoted(dir) + ": " + std::strerror(errno);
  return std::nullopt;
}

std::vector<fs::path> part_files_of(const fs::path& target) {
  std::vector<fs::path> found;
  const std::string prefix = target.filename().string() + ".part-";
  std::error_code ec;
  for (fs::directory_iterator it(directory_of(target), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  return found;
}

std::unique_ptr<PartFile> PartFile::create(const fs::path& target, std::string& error) {
  if (auto problem = output_problem(target)) {
    error = *problem;
    return nullptr;
  }
  const bool through_symlink = look_at(target).symlink;
  const fs::path real = through_symlink ? resolved(target) : target;
  // mkstemp opens with O_CREAT | O_EXCL: the name is this run's alone.
  std::string pattern = real.string() + ".part-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = "cannot create a part file next to " + quoted(real) + ": " + std::strerror(errno);
    return nullptr;
  }
  ::fchmod(fd, new_file_mode());
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    error = "cannot open " + pattern + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(pattern.c_str());
    return nullptr;
  }
  return std::unique_ptr<PartFile>(new PartFile(pattern, real, through_symlink, file));
}

PartFile::PartFile(fs::path path, fs::path target, bool through_symlink, std::FILE* file)
    : path_(std::move(path)), target_(std::move(target)), through_symlink_(through_symlink), file_(file) {}

PartFile::~PartFile() { discard(); }

bool PartFile::write(std::span<const std::uint8_t> bytes) {
  if (file_ == nullptr) {
    error_ = "cannot write " + quoted(path_) + ": the file is closed";
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error_ = "cannot write " + quoted(path_) + ": " + std::strerror(errno);
    return false;
  }
  bytes_written_ += bytes.size();
  return true;
}

bool PartFile::keep(std::string& error) {
  if (file_ == nullptr) {
    error = "cannot keep " + quoted(path_) + ": the file is closed";
    return false;
  }
  // The bytes reach the disk before the name does: a crash after the rename
  // must not leave an empty or short image under the target's name.
  const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    error = "cannot write " + quoted(path_) + ": " + std::strerror(flushed ? errno : flush_errno);
    discard();
    return false;
  }
  // The target may have changed since it was checked: never rename over
  // anything but a regular file.
  const Found now = look_at(target_);
  if (now.exists && (now.symlink || now.type != fs::file_type::regular)) {
    error = quoted(target_) + " is no longer a regular file; the image stays in " + quoted(path_);
    done_ = true;  // keep the finished part file: it is all the user has
    return false;
  }
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    error = "cannot rename " + quoted(path_) + " to " + quoted(target_) + ": " + std::strerror(errno);
    discard();
    return false;
  }
  done_ = true;
  return true;
}

void PartFile::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!done_) ::unlink(path_.c_str());
  done_ = true;
}

}  // namespace sim
