/*
 * Builds the command blocks the imaging loop sends and reads what comes back. The builder
 * functions return a Request carrying a CDB and its expected data length; parse_capacity and
 * parse_sense take only the fields the loop needs from answer bytes; describe_result turns a
 * finished Result into one line of text through parse_sense, describe_sense and srb_status_name.
 * Only the key, ASC and ASCQ of fixed-format sense are kept, and a short text table names the
 * common codes. Nothing here keeps state.
 */
#include "sim/machine/scsi_requests.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace sim {
namespace {

constexpr std::size_t kSenseResponseCode = 0;
constexpr std::size_t kSenseKey = 2;
constexpr std::size_t kSenseAsc = 12;
constexpr std::size_t kSenseAscq = 13;
constexpr std::uint8_t kSenseKeyMask = 0x0F;
// Clearing bit 7 (VALID) and bit 0 makes both 70h and 71h match: F1h & 7Eh = 70h.
constexpr std::uint8_t kResponseCodeMask = 0x7E;  // 70h current, 71h deferred
constexpr std::uint8_t kFixedFormat = 0x70;

constexpr std::array<std::string_view, 16> kSenseKeyNames{
    "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",    "HARDWARE ERROR",  "ILLEGAL REQUEST",
    "UNIT ATTENTION", "DATA PROTECT",    "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",    "ABORTED COMMAND",
    "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "RESERVED",
};

struct AscText {
  std::uint8_t asc;
  std::uint8_t ascq;
  std::string_view text;
};
// Codes not listed are named by describe_sense with just the words "additional sense" and the hex
// pair.
constexpr std::array<AscText, 21> kAscTexts{{
    {0x00, 0x00, "no additional sense information"},
    {0x04, 0x00, "not ready, cause not reportable"},
    {0x04, 0x01, "becoming ready"},
    {0x04, 0x04, "format in progress"},
    {0x0C, 0x00, "write error"},
    {0x11, 0x00, "unrecovered read error"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "logical block address out of range"},
    {0x24, 0x00, "invalid field in CDB"},
    {0x26, 0x00, "invalid field in parameter list"},
    {0x27, 0x00, "write protected"},
    {0x28, 0x00, "medium may have changed"},
    {0x29, 0x00, "power on, reset or bus device reset"},
    {0x30, 0x00, "incompatible medium"},
    {0x30, 0x01, "cannot read medium - unknown format"},
    {0x39, 0x00, "saving parameters not supported"},
    {0x3A, 0x00, "medium not present"},
    {0x3A, 0x01, "medium not present - tray closed"},
    {0x3A, 0x02, "medium not present - tray open"},
    {0x53, 0x02, "medium removal prevented"},
    {0x64, 0x00, "illegal mode for this track"},
}};

struct SrbStatusName {
  std::uint8_t status;
  std::string_view name;
};
// Matched against a status whose top two bits are already cleared.
constexpr std::array<SrbStatusName, 16> kSrbStatusNames{{
    {SRB_STATUS_PENDING, "SRB_STATUS_PENDING"},
    {SRB_STATUS_SUCCESS, "SRB_STATUS_SUCCESS"},
    {SRB_STATUS_ABORTED, "SRB_STATUS_ABORTED"},
    {SRB_STATUS_ABORT_FAILED, "SRB_STATUS_ABORT_FAILED"},
    {SRB_STATUS_ERROR, "SRB_STATUS_ERROR"},
    {SRB_STATUS_BUSY, "SRB_STATUS_BUSY"},
    {SRB_STATUS_INVALID_REQUEST, "SRB_STATUS_INVALID_REQUEST"},
    {SRB_STATUS_INVALID_PATH_ID, "SRB_STATUS_INVALID_PATH_ID"},
    {SRB_STATUS_NO_DEVICE, "SRB_STATUS_NO_DEVICE"},
    {SRB_STATUS_TIMEOUT, "SRB_STATUS_TIMEOUT"},
    {SRB_STATUS_SELECTION_TIMEOUT, "SRB_STATUS_SELECTION_TIMEOUT"},
    {SRB_STATUS_COMMAND_TIMEOUT, "SRB_STATUS_COMMAND_TIMEOUT"},
    {SRB_STATUS_BUS_RESET, "SRB_STATUS_BUS_RESET"},
    {SRB_STATUS_DATA_OVERRUN, "SRB_STATUS_DATA_OVERRUN"},
    {SRB_STATUS_INVALID_LUN, "SRB_STATUS_INVALID_LUN"},
    {SRB_STATUS_INVALID_TARGET_ID, "SRB_STATUS_INVALID_TARGET_ID"},
}};

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
  return text;
}


}  // namespace

Request test_unit_ready_request() { return Request::scsi({scsi_op::test_unit_ready, 0, 0, 0, 0, 0}); }

// The allocation length in byte 4 equals the data length the request expects.
Request inquiry_request(std::uint8_t length) { return Request::scsi({scsi_op::inquiry, 0, 0, 0, length, 0}, length); }

Request request_sense_request(std::uint8_t length) {
  return Request::scsi({scsi_op::request_sense, 0, 0, 0, length, 0}, length);
}

Request read_capacity_request() {
  return Request::scsi({scsi_op::read_capacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kCapacityBytes);
}

Request read10_request(std::uint32_t lba, std::uint16_t blocks, std::uint32_t block_bytes) {
  // The data length is blocks * block_bytes, e.g. 16 * 2048 = 32768; the LBA goes into bytes 2-5
  // and the block count into bytes 7-8, big-endian.
  Request request = Request::scsi({scsi_op::read10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, blocks * block_bytes);
  put_be32(request.cdb, 2, lba);
  put_be16(request.cdb, 7, blocks);
  return request;
}

std::optional<Capacity> parse_capacity(std::span<const std::uint8_t> data) {
  if (data.size() < kCapacityBytes) return std::nullopt;
  const std::uint32_t last = be32(data, 0);
  // FFFFFFFFh would wrap to zero blocks: no CD is that large, so it is garbage.
  if (last == 0xFFFFFFFF) return std::nullopt;
  // The answer holds the last LBA, so the count is one more: a last LBA of 49 means 50 blocks; the
  // block length is taken as reported.
  return Capacity{last + 1, be32(data, 4)};
}

std::optional<SenseData> parse_sense(std::span<const std::uint8_t> sense) {
  // At least 14 bytes are needed, through ASCQ at byte 13.
  if (sense.size() <= kSenseAscq || (sense[kSenseResponseCode] & kResponseCodeMask) != kFixedFormat) {
    return std::nullopt;
  }
  return SenseData{static_cast<std::uint8_t>(sense[kSenseKey] & kSenseKeyMask), sense[kSenseAsc], sense[kSenseAscq]};
}

// Gives, e.g., "NOT READY, becoming ready (04h/01h)"; the key is masked, so any byte picks a name.
std::string describe_sense(const SenseData& sense) {
  std::string text(kSenseKeyNames[sense.key & kSenseKeyMask]);
  text += ", ";
  std::string_view meaning = "additional sense";
  for (const AscText& entry : kAscTexts) {
    if (entry.asc == sense.asc && entry.ascq == sense.ascq) meaning = entry.text;
  }
  text += meaning;
  text += " (" + hex2(sense.asc) + "/" + hex2(sense.ascq) + ")";
  return text;
}

std::string srb_status_name(std::uint8_t srb_status) {
  // Bits 6 and 7 are the port layer's queue-frozen and autosense flags.
  const std::uint8_t status = srb_status & 0x3F;
  for (const SrbStatusName& entry : kSrbStatusNames) {
    if (entry.status == status) return std::string(entry.name) + " (" + hex2(srb_status) + ")";
  }
  // Unknown statuses print the raw byte with its flag bits.
  return "SRB status " + hex2(srb_status);
}

// Ignores the queue-frozen and autosense flag bits.
bool succeeded(const Result& result) { return (result.srb_status & 0x3F) == SRB_STATUS_SUCCESS; }

// A success is "GOOD" even if timed_out is set; otherwise the time-out note comes first and the
// rest chooses between CHECK CONDITION with its sense, BUSY with the retry count, or the SRB
// status name followed by any non-GOOD SCSI status.
std::string describe_result(const Result& result) {
  std::string text;
  if (succeeded(result)) return "GOOD";
  if (result.timed_out) text = "timed out (the port layer reset the bus), ";
  const std::uint8_t status = result.srb_status & 0x3F;
  if (status == SRB_STATUS_ERROR && result.scsi_status == SCSISTAT_CHECK_CONDITION) {
    text += "CHECK CONDITION";
    if (const auto sense = parse_sense(result.sense)) {
      text += ": " + describe_sense(*sense);
    } else {
      // Without parseable sense, the status of the REQUEST SENSE that was sent tells why.
      text += ", no sense data (REQUEST SENSE ended " + srb_status_name(result.sense_srb_status) + ")";
    }
    return text;
  }
  if (status == SRB_STATUS_BUSY) {
    text += "BUSY (" + srb_status_name(result.srb_status) + ")";
    if (result.retries != 0) text += " after " + std::to_string(result.retries) + " retries";
    return text;
  }
  text += srb_status_name(result.srb_status);
  if (result.scsi_status != SCSISTAT_GOOD) text += ", SCSI status " + hex2(result.scsi_status);
  return text;
}

}  // namespace sim
