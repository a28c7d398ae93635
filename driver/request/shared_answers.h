// Answers the CD and LS-120 handlers give alike: the caller's INQUIRY answer
// made from the drive's, and the answers given when no drive is there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/interface/miniport.h"

namespace ksparide {

// transfer_buffer holds `answered` bytes of the drive's INQUIRY answer: they
// go into the identity block, and to the caller shown as a SCSI-2 device
// with response data format 2 and no optional features, whatever ATAPI
// version the drive claims. The request ends GOOD.
void answer_inquiry_from_drive(PSCSI_REQUEST_BLOCK Srb, std::size_t answered);

// What differs between the drive kinds when no drive answered.
struct NoDriveAnswers {
  std::uint8_t inquiry_header[5];  // device type, removable, version, response format, length
  std::uint8_t sense_byte14;       // the field-replaceable-unit byte
};

// REQUEST SENSE without a drive: NOT READY, MEDIUM NOT PRESENT, GOOD.
void answer_no_drive_sense(PSCSI_REQUEST_BLOCK Srb, const NoDriveAnswers& kind);
// INQUIRY without a drive: "NO DRIVE FOUND!" as vendor and product, GOOD.
void answer_no_drive_inquiry(PSCSI_REQUEST_BLOCK Srb, const NoDriveAnswers& kind);

}  // namespace ksparide
