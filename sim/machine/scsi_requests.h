// The SCSI command blocks a CD class driver sends, built for the simulated
// port layer, and the outcome of a request in words for the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/drives/atapi_device.h"  // scsi_op, sense_key
#include "sim/scsiport/port_layer.h"

namespace sim {

constexpr std::uint8_t kInquiryBytes = 36;
constexpr std::uint8_t kSenseBytes = 18;
constexpr std::uint32_t kCapacityBytes = 8;

Request test_unit_ready_request();
Request inquiry_request(std::uint8_t length = kInquiryBytes);
Request request_sense_request(std::uint8_t length = kSenseBytes);
Request read_capacity_request();
Request read10_request(std::uint32_t lba, std::uint16_t blocks, std::uint32_t block_bytes);

struct Capacity {
  std::uint32_t blocks = 0;       // last logical block address + 1
  std::uint32_t block_bytes = 0;
};
// READ CAPACITY data: the last block address and the block length, big-endian.
std::optional<Capacity> parse_capacity(std::span<const std::uint8_t> data);

// Fixed-format sense data, as far as the front end looks at it.
struct SenseData {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};
// nullopt when the bytes are too few or not fixed-format sense (70h/71h).
std::optional<SenseData> parse_sense(std::span<const std::uint8_t> sense);

// "MEDIUM ERROR, unrecovered read error (11h/00h)".
std::string describe_sense(const SenseData& sense);
// "SRB_STATUS_BUSY (05h)".
std::string srb_status_name(std::uint8_t srb_status);
// How a request ended: "GOOD", "CHECK CONDITION: NOT READY, medium not
// present - tray open (3Ah/02h)", "BUSY (SRB_STATUS_BUSY) after 16 retries", ...
std::string describe_result(const Result& result);

bool succeeded(const Result& result);

}  // namespace sim
