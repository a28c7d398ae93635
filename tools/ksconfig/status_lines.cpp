#include "tools/ksconfig/status_lines.h"

#include "tools/common/identity_fields.h"
#include "tools/common/text_builder.h"
#include "tools/ksconfig/texts.h"

namespace ks::ksconfig {
namespace {

using tools::Language;
using Line = tools::TextBuilder<kLineCapacity>;

constexpr std::uint8_t kLs120DriverFlags = 0x02;

// Transfer-mode number (0 to 8) to the text that names it.
constexpr int kModeNames[] = {0, 3, 2, 1, 0, 5, 6, 7, 8};

// A NUL-terminated text inside the block, never read beyond `end`.
void append_field(Line& line, const std::uint8_t* block, std::size_t begin, std::size_t end) {
  // Holds a full identity field plus its terminator, so begin and end must span at most
  // kIdentitySize bytes.
  char field[tools::kIdentitySize + 1];
  std::size_t length = 0;
  // Stops at the first zero byte or at end, so an unterminated field yields exactly end - begin
  // characters.
  for (std::size_t at = begin; at < end && block[at] != 0; ++at) field[length++] = static_cast<char>(block[at]);
  field[length] = '\0';
  line.append(field);
}

void store(char (&out)[kLineCapacity], const Line& line) { tools::copy_text(out, kLineCapacity, line.c_str()); }

// Copies texts first, first + 1 and first + 2, so each no-driver message has to sit in three
// consecutive entries.
void three_texts(StatusLines& lines, int first, Language language) {
  tools::copy_text(lines.line1, kLineCapacity, text(first, language));
  tools::copy_text(lines.line2, kLineCapacity, text(first + 1, language));
  tools::copy_text(lines.line3, kLineCapacity, text(first + 2, language));
}

}  // namespace

const char* driver_file_name(std::uint8_t drive_flags) {
  return drive_flags == kLs120DriverFlags ? "KSPARLS.MPD " : "KSPARIDE.MPD ";
}

int mode_name_text(std::uint16_t mode_number) {
  // Mode numbers 9 and up give -1, which build_status_lines turns into an empty mode name.
  return mode_number < sizeof kModeNames / sizeof kModeNames[0] ? kModeNames[mode_number] : -1;
}

StatusLines build_status_lines(const std::uint8_t* identity, bool messages_off, Language language) {
  StatusLines lines{};
  if (identity == nullptr) {
    three_texts(lines, messages_off ? text_number::kNotInstalledQuiet : text_number::kNotInstalled, language);
    return lines;
  }
  namespace field = tools::identity;
  Line line1;
  line1.append(text(text_number::kDriver, language)).append(driver_file_name(identity[field::kFlags]));
  append_field(line1, identity, field::kRevision, field::kRevisionEnd);
  store(lines.line1, line1);

  // The port is read once and serves both the working line and the no-drive line.
  const unsigned port = tools::identity_word(identity, field::kPort);
  Line line2;
  Line line3;
  // Any status other than the four known codes falls to the communication-error line, including
  // values with high bits set such as 0x100.
  switch (tools::identity_dword(identity, field::kStatus)) {
    case tools::driver_status::kWorking: {
      line2.append(text(text_number::kDrive, language));
      append_field(line2, identity, field::kDriveName, field::kDriveNameEnd);
      const int mode = mode_name_text(tools::identity_word(identity, field::kModeNumber));
      line3.append(text(text_number::kConnection, language)).append(mode < 0 ? "" : text(mode, language));
      // A port of 0x378 prints as "378", and "h" follows it.
      line3.append(text(text_number::kAddress, language)).append_hex(port).append("h");
      break;
    }
    case tools::driver_status::kNoAdapter:
      line2.append(text(text_number::kNoAdapterHeading, language));
      line3.append(text(text_number::kNoAdapter, language));
      break;
    case tools::driver_status::kNoMode:
      line2.append(text(text_number::kNoModeHeading, language));
      line3.append(text(text_number::kNoMode, language));
      break;
    case tools::driver_status::kNoDrive:
      line2.append(text(text_number::kNoDriveHeading, language));
      line3.append(text(text_number::kConnectedToPort, language)).append_hex(port).append("h ");
      line3.append(text(text_number::kButNoDrive, language));
      break;
    default:
      line2.append(text(text_number::kDriverCommunicationError, language));
      line3.append(" ");
      break;
  }
  store(lines.line2, line2);
  store(lines.line3, line3);
  return lines;
}

}  // namespace ks::ksconfig
