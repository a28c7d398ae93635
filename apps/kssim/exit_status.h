// How every kssim command ends: the exit statuses they share, the errors
// that carry them, and the one-line "kssim: ..." messages on standard error.
//
//   0    done
//   1    the command ran and failed (the drive, the disc or a host file said no)
//   2    bad input: arguments, a machine file, a media file or an output path
//   3    done, but the result is incomplete (unreadable blocks skipped, a read
//        that stopped at the end of the disc); what was read is kept
//   4    kssim win: the program did not end within --timeout and was ended
//   130  interrupted (Ctrl-C or SIGTERM); files are left as they were
//
// `kssim scsi` ends a command that ran by its outcome instead (sense_exit_status).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kssim {

namespace exit_status {
constexpr int ok = 0;
constexpr int failed = 1;
constexpr int usage = 2;
constexpr int incomplete = 3;
constexpr int timed_out = 4;
constexpr int interrupted = 130;
}  // namespace exit_status

// An error main() reports as "kssim: <what>" (nothing when what is empty,
// for a command that has said everything itself) before exiting with status.
class CommandError : public std::runtime_error {
 public:
  CommandError(int status, const std::string& what) : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Bad input: exit status 2.
struct UsageError : CommandError {
  explicit UsageError(const std::string& what) : CommandError(exit_status::usage, what) {}
};

// "kssim: <text>" on standard error.
void print_error(std::string_view text);
// "kssim: warning: <text>" on standard error; the command goes on.
void warn(std::string_view text);

}  // namespace kssim
