// What WNASPI32.DLL under Wine and the host adapters that kssim serves say to
// each other over the loopback interface. Every message is a little-endian
// 32-bit length followed by that many bytes, the first of which names the
// message. Shared by both sides; no system headers.
//
// The DLL finds the server in the environment variable KS_ASPI_SERVER
// ("PORT TOKEN"): it opens the connection with a hello that carries the token,
// so that only the programs kssim started reach the simulated machine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks::aspi::wire {

constexpr const char* kServerVariable = "KS_ASPI_SERVER";
constexpr std::size_t kTokenBytes = 32;           // hexadecimal characters
constexpr std::size_t kIdentifierBytes = 16;      // HA_Identifier
constexpr std::size_t kMaxHostAdapters = 16;
constexpr std::uint32_t kMaxTransfer = 64 * 1024;  // the largest data buffer served
constexpr std::uint32_t kMaxMessage = kMaxTransfer + 256;
constexpr std::size_t kCdbBytes = 16;
constexpr std::size_t kSenseBytes = 32;

enum class Kind : std::uint8_t { hello = 1, exec = 2 };

#pragma pack(push, 1)
// DLL -> server: the first message.
struct Hello {
  Kind kind;
  char token[kTokenBytes];
};
// server -> DLL: the host adapters, in order.
struct HelloAnswer {
  Kind kind;
  std::uint8_t count;
  char identifiers[kMaxHostAdapters][kIdentifierBytes];
};
// DLL -> server: SC_EXEC_SCSI_CMD; data out follows when direction is out.
struct Exec {
  Kind kind;
  std::uint32_t id;  // the DLL's name for the request block, echoed in the answer
  std::uint8_t host_adapter;
  std::uint8_t target;
  std::uint8_t lun;
  std::uint8_t direction_flags;  // SRB_DIR_IN / SRB_DIR_OUT as the program set them
  std::uint32_t buffer_length;
  std::uint8_t cdb_length;
  std::uint8_t cdb[kCdbBytes];
};
// server -> DLL: how the request ended; data in follows (data_length bytes).
struct ExecAnswer {
  Kind kind;
  std::uint32_t id;
  std::uint8_t status;        // SS_COMP, SS_ERR, ...
  std::uint8_t ha_status;
  std::uint8_t target_status;
  std::uint8_t sense_length;
  std::uint8_t sense[kSenseBytes];
  std::uint32_t data_length;
};
#pragma pack(pop)

static_assert(sizeof(Hello) == 1 + kTokenBytes);
static_assert(sizeof(Exec) == 30);
static_assert(sizeof(ExecAnswer) == 1 + 4 + 4 + kSenseBytes + 4);

}  // namespace ks::aspi::wire
