// Decoding of what a SCSI target answers, field by field: fixed-format sense
// data with the additional sense code table, standard INQUIRY data, and what a
// command block asks for (its group's length, the data it expects).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// "MEDIUM ERROR"
std::string sense_key_name(std::uint8_t key);
// "unrecovered read error"; patterned and vendor-specific codes in words;
// "ASC 8Fh, ASCQ 01h (not in the standard list)" for the rest.
std::string asc_text(std::uint8_t asc, std::uint8_t ascq);

// Fixed-format sense data (response code 70h current, 71h deferred).
struct DecodedSense {
  std::uint8_t response_code = 0;
  bool deferred = false;
  bool valid = false;  // the information field holds a value
  bool filemark = false;
  bool end_of_medium = false;
  bool incorrect_length = false;  // ILI
  std::uint8_t key = 0;
  std::uint32_t information = 0;
  std::uint8_t additional_length = 0;
  std::uint32_t command_specific = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::uint8_t fru = 0;  // field replaceable unit code
  // Bytes 15-17 when their SKSV bit is set: field pointer, progress or retry count.
  std::optional<std::uint32_t> sense_key_specific;
  std::size_t length = 0;  // bytes present
};
// nullopt when the bytes are too few (under 8) or not fixed format.
std::optional<DecodedSense> decode_sense(std::span<const std::uint8_t> bytes);
// "Fixed format, current; Sense key: NOT READY\n Additional sense: medium not present\n ..."
std::vector<std::string> describe_decoded_sense(const DecodedSense& sense);
// What the sense-key-specific field means for this sense key, in words.
std::string sense_key_specific_text(const DecodedSense& sense);

struct DecodedInquiry {
  std::uint8_t qualifier = 0;    // byte 0 bits 7-5
  std::uint8_t device_type = 0;  // byte 0 bits 4-0
  bool removable = false;        // RMB
  std::uint8_t type_modifier = 0;
  std::uint8_t iso_version = 0, ecma_version = 0, ansi_version = 0;
  bool aenc = false, trmiop = false;
  std::uint8_t response_format = 0;
  std::uint8_t additional_length = 0;
  bool reladr = false, wbus32 = false, wbus16 = false, sync = false, linked = false, cmdque = false, sftre = false;
  std::string vendor, product, revision;  // trailing spaces trimmed
  std::size_t length = 0;                 // bytes present
};
// nullopt when fewer than 5 bytes are present; text fields as far as present.
std::optional<DecodedInquiry> decode_inquiry(std::span<const std::uint8_t> bytes);
// "CD-ROM device", "unknown or no device type"
std::string device_type_name(std::uint8_t type);
// "peripheral device connected to this logical unit", ...
std::string qualifier_text(std::uint8_t qualifier);

// The CDB length a command group fixes (6, 10, 12 or 16); nullopt for the
// reserved and vendor-specific groups, which set no length.
std::optional<std::size_t> cdb_group_length(std::uint8_t opcode);
// The data-in or data-out bytes a command block asks for (its allocation or
// parameter list length, or blocks times 2048 for the CD reads), when the
// command is one kssim knows.
std::optional<std::uint32_t> cdb_data_length(std::span<const std::uint8_t> cdb);

}  // namespace sim
