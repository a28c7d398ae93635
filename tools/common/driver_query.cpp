#include "tools/common/driver_query.h"

#include "tools/common/aspi32.h"

namespace ks::tools {
namespace {

constexpr std::uint8_t kControlOpcode = 0x77;
constexpr char kSignature[] = "KESTRAL";
constexpr std::size_t kSignatureLength = 7;
constexpr std::uint8_t kIdentitySubfunction = 0x00;
constexpr std::uint8_t kMeasureSubfunction = 0x77;
constexpr std::uint8_t kCommandLength = 10;
constexpr std::size_t kSubfunctionByte = 9;
constexpr std::uint8_t kMostHostAdapters = 7;

// A request the ASPI layer has not completed in time may still be completed
// later, writing its status and data: the blocks and buffers live as long as
// the program.
aspi::SRB_HAInquiry g_inquiry;
aspi::SRB_ExecSCSICmd g_request;
std::uint8_t g_identity_buffer[kIdentitySize];
std::uint32_t g_rate_buffer[2];

template <class T>
void clear(T& block) {
  auto* bytes = reinterpret_cast<volatile std::uint8_t*>(&block);
  for (std::size_t i = 0; i < sizeof block; ++i) bytes[i] = 0;
}

// The status is written from another context: read it from memory each time.
std::uint8_t status_of(const void* block) { return *(static_cast<const volatile std::uint8_t*>(block) + 1); }

// Polls until the request is no longer pending or `limit` seconds passed.
void wait_for(const AspiAccess& aspi, const void* block, unsigned long limit) {
  const unsigned long start = aspi.seconds();
  while (status_of(block) == aspi::SS_PENDING) {
    if (aspi.seconds() - start >= limit) return;
    aspi.pause();
  }
}

std::uint8_t host_adapter_count(const AspiAccess& aspi) {
  clear(g_inquiry);
  g_inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
  aspi.send(&g_inquiry);
  wait_for(aspi, &g_inquiry, kIdentityWaitSeconds);
  return static_cast<volatile std::uint8_t&>(g_inquiry.HA_Count);
}

void send_control(const AspiAccess& aspi, std::uint8_t host_adapter, std::uint8_t subfunction, void* buffer,
                  std::uint32_t length) {
  clear(g_request);
  g_request.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  g_request.SRB_HaId = host_adapter;
  g_request.SRB_Flags = aspi::SRB_DIR_IN;
  g_request.SRB_BufLen = length;
  g_request.SRB_BufPointer = static_cast<std::uint8_t*>(buffer);
  g_request.SRB_SenseLen = aspi::SENSE_LEN;
  g_request.SRB_CDBLen = kCommandLength;
  g_request.CDBByte[0] = kControlOpcode;
  for (std::size_t i = 0; i < kSignatureLength; ++i) g_request.CDBByte[1 + i] = static_cast<std::uint8_t>(kSignature[i]);
  g_request.CDBByte[kSubfunctionByte] = subfunction;
  aspi.send(&g_request);
}

bool driver_answer(const volatile std::uint8_t* block, ForeignFlag foreign) {
  for (std::size_t i = 0; i < kSignatureLength; ++i) {
    if (block[i] != static_cast<std::uint8_t>(kSignature[i])) return false;
  }
  return foreign == ForeignFlag::Accept || (block[identity::kFlags] & drive_flag::kForeign) == 0;
}

}  // namespace

bool query_driver_identity(const AspiAccess& aspi, std::uint8_t (&identity)[kIdentitySize], ForeignFlag foreign,
                           std::uint8_t& host_adapter) {
  const std::uint8_t count = host_adapter_count(aspi);
  host_adapter = 0;
  if (count == 0 || count > kMostHostAdapters) return false;
  for (std::uint8_t h = 0; h < count; ++h) {
    // Cleared for every adapter, so that one that does not answer is never
    // judged by what the one before it wrote.
    clear(g_identity_buffer);
    send_control(aspi, h, kIdentitySubfunction, g_identity_buffer, kIdentitySize);
    wait_for(aspi, &g_request, kIdentityWaitSeconds);
    const volatile std::uint8_t* answer = g_identity_buffer;
    if (!driver_answer(answer, foreign)) continue;
    for (std::size_t i = 0; i < kIdentitySize; ++i) identity[i] = answer[i];
    host_adapter = h;
    return true;
  }
  return false;
}

bool measure_transfer_rate(const AspiAccess& aspi, std::uint8_t host_adapter, std::uint32_t (&words)[2]) {
  host_adapter_count(aspi);
  clear(g_rate_buffer);
  words[0] = words[1] = 0;
  send_control(aspi, host_adapter, kMeasureSubfunction, g_rate_buffer, sizeof g_rate_buffer);
  wait_for(aspi, &g_request, kMeasureWaitSeconds);
  const volatile std::uint32_t* answer = g_rate_buffer;
  words[0] = answer[0];
  words[1] = answer[1];
  return words[1] != 0;
}

}  // namespace ks::tools
