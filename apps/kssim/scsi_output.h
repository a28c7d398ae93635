// How the disc commands show a request's outcome: decoded sense and INQUIRY
// data as text or JSON, and the exit status of `kssim scsi`, which follows the
// sense categories sg3_utils' tools exit with.
#pragma once

#include <span>
#include <string>

#include "json_output.h"
#include "sim/machine/scsi_decode.h"
#include "sim/scsiport/port_layer.h"

namespace kssim {

// "00 FF 12"
std::string hex_string(std::span<const std::uint8_t> bytes);

// status, srb and scsi status, retries, time-out, decoded sense (or null).
JsonObject result_json(const sim::Result& result);
// The decoded fields of fixed-format sense data, null when it is not that.
JsonObject sense_json(std::span<const std::uint8_t> bytes);
JsonObject inquiry_json(const sim::DecodedInquiry& inquiry);

// Status, SRB and SCSI status, and the sense data the port layer fetched (hex and decoded).
void print_outcome(const sim::Result& result);
// "Fixed format, current (70h); Sense key: ..." and the fields, one a line.
void print_sense(std::span<const std::uint8_t> bytes);
// Qualifier, device type, RMB, versions, format, length, flag bits and texts.
void print_inquiry(const sim::DecodedInquiry& inquiry);

// sg3_utils' exit statuses by outcome:
//   0 GOOD; 2 NOT READY; 3 MEDIUM or HARDWARE ERROR; 5 ILLEGAL REQUEST;
//   6 UNIT ATTENTION; 7 DATA PROTECT; 9 invalid operation code (ILLEGAL
//   REQUEST 20h/00h, or the driver refused the code: SRB_STATUS_INVALID_REQUEST);
//   11 ABORTED COMMAND; 14 MISCOMPARE; 20 NO SENSE; 21 RECOVERED ERROR;
//   26 BUSY; 33 timed out; 97 CHECK CONDITION without usable sense data;
//   98 other sense keys; 99 any other failure (no adapter, no device).
int scsi_exit_status(const sim::Result& result);

}  // namespace kssim
