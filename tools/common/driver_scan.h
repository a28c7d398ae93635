// The steps of the driver query over ASPI (driver_query.h): the scan over
// host adapters for the one that answers the control command as the driver,
// and the transfer-rate measurement, written against any ASPI access with
// send, seconds and pause, so that native tests can script the ASPI layer.
//
// Request blocks and their data buffers have program lifetime and one per
// host adapter: a request that timed out may still be completed later by the
// ASPI layer, which then writes into its own block only, never into the
// buffer of the adapter being asked next.
#pragma once

#include <cstdint>
#include <cstring>

#include "tools/common/aspi32.h"
#include "tools/common/driver_query.h"
#include "tools/common/identity_fields.h"

namespace ks::tools::scan {

// Which program asks; they differ only in what they accept.
enum class Asker : std::uint8_t {
  configuration,  // ksconfig: the signature, and drive flag 40h clear
  status,         // ksstatus: the signature alone
};

inline constexpr unsigned kMaxHostAdapters = 7;
inline constexpr unsigned long kSecondsPerDay = 24 * 60 * 60;
inline constexpr std::uint8_t kControlOpcode = 0x77;
inline constexpr std::uint8_t kIdentitySubFunction = 0x00;
inline constexpr std::uint8_t kMeasureSubFunction = 0x77;
inline constexpr std::uint8_t kControlCdbLength = 10;
inline constexpr std::uint32_t kMeasureAnswerBytes = 8;

// The request blocks of one program run.
struct QueryBlocks {
  aspi::SRB_HAInquiry inquiry;
  bool inquiry_sent;
  struct Attempt {
    aspi::SRB_ExecSCSICmd srb;
    std::uint8_t data[kIdentitySize];
    bool sent;
  } attempts[kMaxHostAdapters];
  struct Measure {
    aspi::SRB_ExecSCSICmd srb;
    std::uint8_t data[kMeasureAnswerBytes];
    bool sent;
  } measure;
};

namespace query_detail {

inline std::uint8_t status_of(const void* srb) {
  return __atomic_load_n(&static_cast<const aspi::SRB_Header*>(srb)->SRB_Status, __ATOMIC_ACQUIRE);
}

// A block the ASPI layer may still complete is not the program's to reuse.
inline bool still_pending(const aspi::SRB_ExecSCSICmd& srb, bool sent) {
  return sent && status_of(&srb) == aspi::SS_PENDING;
}

// Polls until the request left SS_PENDING or the time of day advanced by
// `seconds` (a day's wrap at midnight included); true when it completed.
template <typename Aspi>
bool wait_for(Aspi& aspi, const void* srb, unsigned long seconds) {
  const unsigned long start = aspi.seconds();
  while (status_of(srb) == aspi::SS_PENDING) {
    const unsigned long now = aspi.seconds();
    if ((now + kSecondsPerDay - start) % kSecondsPerDay >= seconds) return status_of(srb) != aspi::SS_PENDING;
    aspi.pause();
  }
  return true;
}

// The host-adapter inquiry; the number of adapters, 0 when it did not complete.
template <typename Aspi>
unsigned host_adapter_count(Aspi& aspi, QueryBlocks& blocks) {
  // An inquiry still outstanding from an earlier call keeps its block.
  if (blocks.inquiry_sent && status_of(&blocks.inquiry) == aspi::SS_PENDING) return 0;
  std::memset(&blocks.inquiry, 0, sizeof blocks.inquiry);
  blocks.inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
  blocks.inquiry_sent = true;
  aspi.send(&blocks.inquiry);
  if (!wait_for(aspi, &blocks.inquiry, kIdentityWaitSeconds)) return 0;
  return blocks.inquiry.HA_Count;
}

inline void fill_control_command(aspi::SRB_ExecSCSICmd& srb, std::uint8_t host_adapter, std::uint8_t* buffer,
                                 std::uint32_t length, std::uint8_t sub_function) {
  std::memset(&srb, 0, sizeof srb);
  srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = host_adapter;
  srb.SRB_Flags = aspi::SRB_DIR_IN;
  srb.SRB_BufLen = length;
  srb.SRB_BufPointer = buffer;
  srb.SRB_SenseLen = aspi::SENSE_LEN;
  srb.SRB_CDBLen = kControlCdbLength;
  srb.CDBByte[0] = kControlOpcode;
  std::memcpy(&srb.CDBByte[1], "KESTRAL", 7);
  srb.CDBByte[9] = sub_function;
}

inline bool accepted(const std::uint8_t* block, Asker asker) {
  if (std::memcmp(block + identity::kSignature, "KESTRAL", 7) != 0) return false;
  return asker == Asker::status || (block[identity::kFlags] & drive_flag::kForeign) == 0;
}

}  // namespace query_detail

// Scans the host adapters in order for the driver; on success the identity
// block is in `identity` (60 bytes) and `driver_host_adapter` (when given)
// names the adapter. `driver_host_adapter` is 0 whenever none answered.
template <typename Aspi>
bool query_driver_identity(Aspi& aspi, QueryBlocks& blocks, Asker asker, std::uint8_t* identity,
                           std::uint8_t* driver_host_adapter) {
  using namespace query_detail;
  const unsigned count = host_adapter_count(aspi, blocks);
  if (driver_host_adapter != nullptr) *driver_host_adapter = 0;
  if (count == 0 || count > kMaxHostAdapters) return false;
  for (unsigned h = 0; h < count; ++h) {
    QueryBlocks::Attempt& attempt = blocks.attempts[h];
    // An adapter that has not answered an earlier query is not asked again.
    if (still_pending(attempt.srb, attempt.sent)) continue;
    std::memset(attempt.data, 0, sizeof attempt.data);
    fill_control_command(attempt.srb, static_cast<std::uint8_t>(h), attempt.data, kIdentitySize, kIdentitySubFunction);
    attempt.sent = true;
    aspi.send(&attempt.srb);
    wait_for(aspi, &attempt.srb, kIdentityWaitSeconds);
    // Whatever the status: the answer's bytes decide.
    if (!accepted(attempt.data, asker)) continue;
    std::memcpy(identity, attempt.data, kIdentitySize);
    if (driver_host_adapter != nullptr) *driver_host_adapter = static_cast<std::uint8_t>(h);
    return true;
  }
  return false;
}

// Control sub-function 77h on the driver's adapter: words[0] the read rate,
// words[1] the write rate (KiB/s); true when the write rate is not 0.
template <typename Aspi>
bool measure_transfer_rate(Aspi& aspi, QueryBlocks& blocks, std::uint8_t driver_host_adapter, std::uint32_t* words) {
  using namespace query_detail;
  words[0] = 0;
  words[1] = 0;
  host_adapter_count(aspi, blocks);  // asked as ASPI programs do before a command; not used further
  QueryBlocks::Measure& measure = blocks.measure;
  if (still_pending(measure.srb, measure.sent)) return false;
  std::memset(measure.data, 0, sizeof measure.data);
  fill_control_command(measure.srb, driver_host_adapter, measure.data, kMeasureAnswerBytes, kMeasureSubFunction);
  measure.sent = true;
  aspi.send(&measure.srb);
  wait_for(aspi, &measure.srb, kMeasureWaitSeconds);
  // Whatever the status: a write rate of 0 is no answer.
  std::memcpy(words, measure.data, kMeasureAnswerBytes);
  return words[1] != 0;
}

}  // namespace ks::tools::scan
