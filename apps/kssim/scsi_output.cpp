/*
 * Turns the outcome of a simulated SCSI request into what the disc commands show: JSON objects,
 * printed text and a process exit status. The sense paths all go through sim::decode_sense and
 * treat anything it rejects as "not fixed format": null in JSON, a one-line notice in text,
 * category 97 in the exit status. result_json embeds sense_json, and print_outcome prints a hex
 * dump before calling print_sense. scsi_exit_status sorts a failed result by checking success,
 * time-out, SRB status and then the sense key, in that order.
 */
#include "scsi_output.h"

#include "arguments.h"

#include <cstdio>

#include "sim/drives/atapi_device.h"
#include "sim/machine/scsi_requests.h"

namespace kssim {
namespace {

namespace category {
// The exit statuses scsi_exit_status returns, with the same numbers as the table in the header.
constexpr int clean = 0, not_ready = 2, medium_hard = 3, illegal_request = 5, unit_attention = 6, data_protect = 7,
              invalid_opcode = 9, aborted_command = 11, miscompare = 14, no_sense = 20, recovered = 21, busy = 26,
              timeout = 33, malformed = 97, other_sense = 98, other = 99;
}  // namespace category

constexpr std::uint8_t kAscInvalidOpcode = 0x20;
// Only the low six bits of the SRB status are compared, so flag bits set in the upper two bits do
// not hide BUSY, INVALID_REQUEST or ERROR.
constexpr std::uint8_t kSrbStatusMask = 0x3F;

const char* yes_no(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::string hex_string(std::span<const std::uint8_t> bytes) {
  std::string text;
  char cell[4];
  for (const std::uint8_t b : bytes) {
    // The first byte gets no leading space, and cell holds a space, two digits and the terminator.
    // For example, {0x00, 0xFF, 0x12} gives "00 FF 12", and an empty span gives "".
    std::snprintf(cell, sizeof cell, text.empty() ? "%02X" : " %02X", b);
    text += cell;
  }
  return text;
}

JsonObject sense_json(std::span<const std::uint8_t> bytes) {
  const auto s = sim::decode_sense(bytes);
  // A null result makes the "sense" field of result_json null when there is no decodable sense,
  // including when the sense buffer is empty.
  if (!s) return nullptr;
  JsonObject j;
  j["response_code"] = s->response_code;
  j["deferred"] = s->deferred;
  j["valid"] = s->valid;
  j["filemark"] = s->filemark;
  j["eom"] = s->end_of_medium;
  j["ili"] = s->incorrect_length;
  j["sense_key"] = s->key;
  j["sense_key_name"] = sim::sense_key_name(s->key);
  j["information"] = s->information;
  j["additional_length"] = s->additional_length;
  j["command_specific"] = s->command_specific;
  j["asc"] = s->asc;
  j["ascq"] = s->ascq;
  j["asc_text"] = sim::asc_text(s->asc, s->ascq);
  j["fru"] = s->fru;
  // "sense_key_specific" is always written and is null when the field is absent, while its text is
  // written only when the field is present.
  if (s->sense_key_specific) {
    j["sense_key_specific"] = *s->sense_key_specific;
    j["sense_key_specific_text"] = sim::sense_key_specific_text(*s);
  } else {
    j["sense_key_specific"] = nullptr;
  }
  j["hex"] = hex_string(bytes);
  return j;
}

JsonObject result_json(const sim::Result& result) {
  JsonObject j;
  j["status"] = sim::describe_result(result);
  j["good"] = sim::succeeded(result);
  j["srb_status"] = result.srb_status;
  j["srb_status_name"] = sim::srb_status_name(result.srb_status);
  j["scsi_status"] = result.scsi_status;
  j["retries"] = result.retries;
  j["timed_out"] = result.timed_out;
  j["sense"] = sense_json(result.sense);
  return j;
}

JsonObject inquiry_json(const sim::DecodedInquiry& q) {
  JsonObject j;
  j["peripheral_qualifier"] = q.qualifier;
  j["peripheral_qualifier_text"] = sim::qualifier_text(q.qualifier);
  j["device_type"] = q.device_type;
  j["device_type_name"] = sim::device_type_name(q.device_type);
  j["rmb"] = q.removable;
  j["device_type_modifier"] = q.type_modifier;
  j["iso_version"] = q.iso_version;
  j["ecma_version"] = q.ecma_version;
  j["ansi_version"] = q.ansi_version;
  j["aenc"] = q.aenc;
  j["trmiop"] = q.trmiop;
  j["response_data_format"] = q.response_format;
  j["additional_length"] = q.additional_length;
  j["reladr"] = q.reladr;
  j["wbus32"] = q.wbus32;
  j["wbus16"] = q.wbus16;
  j["sync"] = q.sync;
  j["linked"] = q.linked;
  j["cmdque"] = q.cmdque;
  j["sftre"] = q.sftre;
  j["vendor"] = q.vendor;
  j["product"] = q.product;
  j["revision"] = q.revision;
  return j;
}

void print_outcome(const sim::Result& result) {
  std::printf("status: %s\n", sim::describe_result(result).c_str());
  std::printf("srb status: %s, scsi status: %02Xh\n", sim::srb_status_name(result.srb_status).c_str(),
              result.scsi_status);
  // Sense is shown only when the port layer fetched some bytes: first as a hex dump, then as
  // decoded lines.
  if (!result.sense.empty()) {
    std::printf("sense data:\n%s", hex_dump(result.sense).c_str());
    print_sense(result.sense);
  }
}

void print_sense(std::span<const std::uint8_t> bytes) {
  const auto s = sim::decode_sense(bytes);
  if (!s) {
    std::printf("sense: not fixed-format sense data\n");
    return;
  }
  for (const std::string& line : sim::describe_decoded_sense(*s)) std::printf("%s\n", line.c_str());
}

void print_inquiry(const sim::DecodedInquiry& q) {
  std::printf("qualifier:   %u, %s\n", q.qualifier, sim::qualifier_text(q.qualifier).c_str());
  std::printf("device type: %02Xh, %s\n", q.device_type, sim::device_type_name(q.device_type).c_str());
  std::printf("removable:   %s (RMB=%u), device type modifier %u\n", yes_no(q.removable), q.removable ? 1u : 0u,
              q.type_modifier);
  std::printf("version:     ISO %u, ECMA %u, ANSI %u%s\n", q.iso_version, q.ecma_version, q.ansi_version,
              q.ansi_version == 0 ? " (no conformance claimed)" : "");
  // The total response length is the additional length plus 5. For example, an additional length
  // of 31 prints "(36 bytes in all)".
  std::printf("format:      response data format %u, additional length %u (%u bytes in all)\n", q.response_format,
              q.additional_length, q.additional_length + 5u);
  std::printf("flags:       AENC=%u TrmIOP=%u RelAdr=%u WBus32=%u WBus16=%u Sync=%u Linked=%u CmdQue=%u SftRe=%u\n",
              q.aenc, q.trmiop, q.reladr, q.wbus32, q.wbus16, q.sync, q.linked, q.cmdque, q.sftre);
  std::printf("vendor:      %s\n", q.vendor.c_str());
  std::printf("product:     %s\n", q.product.c_str());
  std::printf("revision:    %s\n", q.revision.c_str());
}

int scsi_exit_status(const sim::Result& result) {
  // A time-out is checked before any SRB status, so a request that timed out returns 33 whatever
  // status it carries.
  if (sim::succeeded(result)) return category::clean;
  if (result.timed_out) return category::timeout;
  const std::uint8_t status = result.srb_status & kSrbStatusMask;
  if (status == SRB_STATUS_BUSY) return category::busy;
  // When the driver refuses the request, the result is 9, the same category as ILLEGAL REQUEST
  // with ASC 20h below.
  if (status == SRB_STATUS_INVALID_REQUEST) return category::invalid_opcode;
  // Only an SRB error that comes with CHECK CONDITION looks at the sense data. Every other failure
  // returns 99.
  if (status != SRB_STATUS_ERROR || result.scsi_status != SCSISTAT_CHECK_CONDITION) return category::other;
  const auto sense = sim::decode_sense(result.sense);
  // CHECK CONDITION whose sense bytes do not decode as fixed format returns 97.
  if (!sense) return category::malformed;
  switch (sense->key) {
    case sim::sense_key::no_sense: return category::no_sense;
    // Sense keys without a named constant are matched by their raw values: 1h, Bh and Eh map to
    // recovered, aborted command and miscompare.
    case 0x1: return category::recovered;
    case sim::sense_key::not_ready: return category::not_ready;
    case sim::sense_key::medium_error:
    case sim::sense_key::hardware_error: return category::medium_hard;
    case sim::sense_key::illegal_request:
      // Under ILLEGAL REQUEST only ASC 20h returns 9, whatever the ASCQ is. Any other ASC returns
      // 5.
      return sense->asc == kAscInvalidOpcode ? category::invalid_opcode : category::illegal_request;
    case sim::sense_key::unit_attention: return category::unit_attention;
    case sim::sense_key::data_protect: return category::data_protect;
    case 0xB: return category::aborted_command;
    case 0xE: return category::miscompare;
    default: return category::other_sense;
  }
}

}  // namespace kssim
