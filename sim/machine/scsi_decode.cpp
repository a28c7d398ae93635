/*
 * Turns raw SCSI answers into fields and words. decode_sense and decode_inquiry parse a byte span
 * into a struct, reading trailing fields only when the span is long enough and leaving absent ones
 * at zero; describe_decoded_sense then renders a DecodedSense as lines, using sense_key_name,
 * asc_text and sense_key_specific_text. asc_text tries the included table first and falls back to
 * rules for patterned, vendor-specific and unlisted codes. cdb_group_length and cdb_data_length
 * look only at a command block. The functions keep no state and the tables are constant.
 */
#include "sim/machine/scsi_decode.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace sim {
namespace {

struct AscEntry {
  std::uint8_t asc;
  std::uint8_t ascq;
  std::string_view text;
};
// Scanned from the start by asc_text; the first entry matching both ASC and ASCQ wins.
constexpr AscEntry kAscTable[] = {
#include "sim/machine/asc_table.inc"
};

// Indexed by the low four bits of the key byte, so any byte maps to one of the 16 names.
constexpr std::array<std::string_view, 16> kSenseKeys{
    "NO SENSE",       "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR", "HARDWARE ERROR", "ILLEGAL REQUEST",
    "UNIT ATTENTION", "DATA PROTECT",    "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED", "ABORTED COMMAND",
    "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",      "RESERVED",
};

// Indexed by peripheral device types 00h-0Fh; device_type_name handles 1Fh and the values between.
constexpr std::array<std::string_view, 0x10> kDeviceTypes{
    "direct-access device",
    "sequential-access device",
    "printer device",
    "processor device",
    "write-once device",
    "CD-ROM device",
    "scanner device",
    "optical memory device",
    "medium changer device",
    "communications device",
    "graphic arts pre-press device (ASC IT8)",
    "graphic arts pre-press device (ASC IT8)",
    "storage array controller device",
    "enclosure services device",
    "simplified direct-access device",
    "optical card reader/writer device",
};
constexpr std::uint8_t kNoDeviceType = 0x1F;

// Sense data layout (fixed format).
namespace at {
// Byte offsets in fixed-format sense: information is bytes 3-6, command-specific information bytes
// 8-11 and the sense-key-specific field bytes 15-17.
constexpr std::size_t response = 0, key = 2, information = 3, additional_length = 7, command_specific = 8, asc = 12,
                      ascq = 13, fru = 14, sks = 15;
}  // namespace at
// kValid applies to byte 0; filemark, end of medium and ILI to byte 2; SKSV to byte 15.
constexpr std::uint8_t kValid = 0x80, kFilemark = 0x80, kEom = 0x40, kIli = 0x20, kSksv = 0x80;

// Masks to one byte, so a wider value prints only its low byte: 1F4h gives "F4h";
// sense_key_specific_text relies on this to print three bytes from one shifted value.
std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
  return text;
}

// The caller must have checked that bytes at through at + 3 are present.
std::uint32_t be32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Clamps to the bytes present: in a 20-byte INQUIRY answer the product field from byte 16 gets 4
// bytes instead of 16; only trailing spaces go, and an all-space field becomes empty.
std::string trimmed(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t count) {
  if (bytes.size() <= from) return {};
  const std::size_t n = std::min(count, bytes.size() - from);
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

std::string sense_key_name(std::uint8_t key) { return std::string(kSenseKeys[key & 0x0F]); }

// The fallbacks run in order, so ASC 90h with ASCQ 85h, when not in the table, is named by the
// vendor-specific ASC rule, never the qualifier rule after it.
std::string asc_text(std::uint8_t asc, std::uint8_t ascq) {
  for (const AscEntry& entry : kAscTable) {
    if (entry.asc == asc && entry.ascq == ascq) return std::string(entry.text);
  }
  if (asc == 0x40 && ascq != 0) return "diagnostic failure on component " + hex2(ascq);
  if (asc == 0x4D) return "tagged overlapped commands (queue tag " + hex2(ascq) + ")";
  if (asc == 0x70) return "decompression exception short algorithm ID of " + hex2(ascq);
  if (asc >= 0x80) return "vendor specific (ASC " + hex2(asc) + ", ASCQ " + hex2(ascq) + ")";
  if (ascq >= 0x80) return "vendor specific qualifier " + hex2(ascq) + " of ASC " + hex2(asc);
  return "ASC " + hex2(asc) + ", ASCQ " + hex2(ascq) + " (not in the standard list)";
}

std::optional<DecodedSense> decode_sense(std::span<const std::uint8_t> bytes) {
  // The first 8 bytes hold the response code, key byte, information field and additional length,
  // all read without further checks.
  if (bytes.size() < 8) return std::nullopt;
  // Bit 7 is the VALID flag, removed before the response code is compared.
  const std::uint8_t code = bytes[at::response] & 0x7F;
  if (code != 0x70 && code != 0x71) return std::nullopt;
  DecodedSense s;
  s.length = bytes.size();
  s.response_code = code;
  s.deferred = code == 0x71;
  s.valid = (bytes[at::response] & kValid) != 0;
  s.filemark = (bytes[at::key] & kFilemark) != 0;
  s.end_of_medium = (bytes[at::key] & kEom) != 0;
  s.incorrect_length = (bytes[at::key] & kIli) != 0;
  s.key = bytes[at::key] & 0x0F;
  s.information = be32_at(bytes, at::information);
  s.additional_length = bytes[at::additional_length];
  // Each later field is read only when present; a 14-byte answer gets command-specific
  // information, ASC and ASCQ but no FRU or sense-key-specific field.
  if (bytes.size() >= at::command_specific + 4) s.command_specific = be32_at(bytes, at::command_specific);
  if (bytes.size() > at::asc) s.asc = bytes[at::asc];
  if (bytes.size() > at::ascq) s.ascq = bytes[at::ascq];
  if (bytes.size() > at::fru) s.fru = bytes[at::fru];
  // All 3 bytes 15-17 must be present and SKSV set; the stored 24-bit value still includes the
  // SKSV bit as bit 23.
  if (bytes.size() >= at::sks + 3 && (bytes[at::sks] & kSksv) != 0) {
    s.sense_key_specific = std::uint32_t{bytes[at::sks]} << 16 | std::uint32_t{bytes[at::sks + 1]} << 8 | bytes[at::sks + 2];
  }
  return s;
}

std::string sense_key_specific_text(const DecodedSense& s) {
  if (!s.sense_key_specific) return {};
  const std::uint32_t v = *s.sense_key_specific;
  // Bytes 16-17 of the sense data.
  const unsigned field = v & 0xFFFF;
  switch (s.key) {
    // Bit 22 is byte 15 bit 6 (CDB or data) and bit 19 byte 15 bit 3 (bit pointer valid), with the
    // bit number in bits 16-18; bytes C8h 00h 02h give "error in the CDB, byte 2, bit 0".
    case 0x5: {  // ILLEGAL REQUEST: field pointer
      std::string text = std::string((v & 0x400000) ? "error in the CDB" : "error in the data") + ", byte " +
                         std::to_string(field);
      if (v & 0x080000) text += ", bit " + std::to_string((v >> 16) & 0x07);
      return text;
    }
    case 0x1: case 0x3: case 0x4:  // actual retry count
      return "actual retry count " + std::to_string(field);
    case 0x2:  // NOT READY: progress indication
      // Integer division truncates: 8000h gives 50%.
      return "progress " + std::to_string(field * 100 / 65536) + "% (" + std::to_string(field) + "/65536)";
    default: return "sense-key-specific bytes " + hex2(v >> 16) + " " + hex2(v >> 8) + " " + hex2(v);
  }
}

// The header and additional-sense lines always come first; flags, command-specific information,
// FRU and the sense-key-specific field appear only when set or decoded; the last line sets the
// declared additional length against the bytes actually present.
std::vector<std::string> describe_decoded_sense(const DecodedSense& s) {
  std::vector<std::string> lines;
  lines.push_back(std::string("Fixed format, ") + (s.deferred ? "deferred" : "current") + " (" +
                  hex2(s.response_code) + "); Sense key: " + sense_key_name(s.key));
  lines.push_back(" Additional sense: " + asc_text(s.asc, s.ascq) + " (" + hex2(s.asc) + "/" + hex2(s.ascq) + ")");
  std::string flags;
  if (s.filemark) flags += " FM";
  if (s.end_of_medium) flags += " EOM";
  if (s.incorrect_length) flags += " ILI";
  if (!flags.empty()) lines.push_back(" Flags:" + flags);
  lines.push_back(s.valid ? " Information field (valid): " + std::to_string(s.information)
                          : " Information field not valid");
  if (s.command_specific != 0) lines.push_back(" Command-specific information: " + std::to_string(s.command_specific));
  if (s.fru != 0) lines.push_back(" Field replaceable unit code: " + hex2(s.fru));
  if (s.sense_key_specific) lines.push_back(" Sense key specific: " + sense_key_specific_text(s));
  lines.push_back(" Additional sense length: " + std::to_string(s.additional_length) + " (" +
                  std::to_string(s.length) + " bytes present)");
  return lines;
}

std::string device_type_name(std::uint8_t type) {
  // Checked before the table because 1Fh is past its 16 entries; 10h-1Eh and any other larger byte
  // are reported as reserved.
  if (type == kNoDeviceType) return "unknown or no device type";
  if (type < kDeviceTypes.size()) return std::string(kDeviceTypes[type]);
  return "reserved device type " + hex2(type);
}

std::string qualifier_text(std::uint8_t qualifier) {
  switch (qualifier) {
    case 0: return "peripheral device connected to this logical unit";
    case 1: return "peripheral device supported but not connected";
    case 3: return "no peripheral device supported on this logical unit";
    // Qualifier 2 is reserved and 4-7 vendor specific; decode_inquiry yields only 3-bit values.
    default: return qualifier >= 4 ? "vendor specific qualifier" : "reserved qualifier";
  }
}

std::optional<DecodedInquiry> decode_inquiry(std::span<const std::uint8_t> b) {
  // Bytes 0-4 are read unchecked; the byte 7 flags need at least 8 bytes and otherwise stay false.
  if (b.size() < 5) return std::nullopt;
  DecodedInquiry q;
  q.length = b.size();
  q.qualifier = b[0] >> 5;
  q.device_type = b[0] & 0x1F;
  q.removable = (b[1] & 0x80) != 0;
  q.type_modifier = b[1] & 0x7F;
  q.iso_version = b[2] >> 6;
  q.ecma_version = (b[2] >> 3) & 0x07;
  q.ansi_version = b[2] & 0x07;
  q.aenc = (b[3] & 0x80) != 0;
  q.trmiop = (b[3] & 0x40) != 0;
  q.response_format = b[3] & 0x0F;
  q.additional_length = b[4];
  if (b.size() > 7) {
    const std::uint8_t f = b[7];
    q.reladr = f & 0x80;
    q.wbus32 = f & 0x40;
    q.wbus16 = f & 0x20;
    q.sync = f & 0x10;
    q.linked = f & 0x08;
    q.cmdque = f & 0x02;
    q.sftre = f & 0x01;
  }
  // Vendor is bytes 8-15, product 16-31 and revision 32-35, each clamped by trimmed to what is
  // present.
  q.vendor = trimmed(b, 8, 8);
  q.product = trimmed(b, 16, 16);
  q.revision = trimmed(b, 32, 4);
  return q;
}

std::optional<std::size_t> cdb_group_length(std::uint8_t opcode) {
  // The group is the top three bits of the opcode: 28h is group 1 and 10 bytes, A8h group 5 and 12
  // bytes; groups 3, 6 and 7 give nullopt.
  switch (opcode >> 5) {
    case 0: return 6;
    case 1: case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> cdb_data_length(std::span<const std::uint8_t> cdb) {
  if (cdb.empty()) return std::nullopt;
  // A byte past the end reads as zero, so a short CDB gives a smaller length and never reads
  // outside the span.
  auto byte = [&](std::size_t i) -> std::uint32_t { return i < cdb.size() ? cdb[i] : 0; };
  auto be16_at = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
  constexpr std::uint32_t kBlock = 2048;
  switch (cdb[0]) {
    case 0x03: case 0x12: case 0x1A: case 0x15:  // REQUEST SENSE, INQUIRY, MODE SENSE(6), MODE SELECT(6)
      return byte(4);
    case 0x25: return 8;                             // READ CAPACITY
    // Bytes 7-8 hold blocks: 00h 10h asks for 16 * 2048 = 32768 bytes.
    case 0x28: return be16_at(7) * kBlock;           // READ(10)
    case 0xA8: return (byte(6) << 24 | byte(7) << 16 | be16_at(8)) * kBlock;  // READ(12)
    case 0x42: case 0x43: case 0x46: case 0x4A: case 0x51: case 0x52: case 0x54: case 0x55: case 0x5A: case 0x5C:
      // READ SUB-CHANNEL, READ TOC, GET CONFIGURATION, GET EVENT STATUS, READ DISC and TRACK INFORMATION,
      // SEND OPC, MODE SELECT(10), MODE SENSE(10), READ BUFFER CAPACITY: bytes 7-8.
      return be16_at(7);
    case 0x44: return 8;  // READ HEADER
    default: return std::nullopt;
  }
}

}  // namespace sim
