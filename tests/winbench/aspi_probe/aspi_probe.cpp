// aspi_probe: a 64-bit console program for the bench that uses ASPI for
// Win32 the way a third-party program would, and prints what it saw.
//   aspi_probe inquiry           GetASPI32SupportInfo and SC_HA_INQUIRY of each adapter
//   aspi_probe identity HA       the control command's identity block from host adapter HA
//   aspi_probe time HA N         N identity queries in a row: host milliseconds per query
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/aspi32.h"

using namespace ks::aspi;

// Declared here directly, with C linkage and __cdecl.
extern "C" DWORD __cdecl GetASPI32SupportInfo();

namespace {

constexpr DWORD kWaitMs = 5000;

// out must hold length + 1 bytes; printf stops at the first NUL, so NUL bytes are kept and every
// other byte outside space to tilde becomes '.'.
void text(const std::uint8_t* bytes, std::size_t length, char* out) {
  std::memcpy(out, bytes, length);
  out[length] = '\0';
  for (std::size_t i = 0; i < length; ++i) {
    if (out[i] != '\0' && (out[i] < ' ' || out[i] > '~')) out[i] = '.';
  }
}

int inquiry() {
  const DWORD info = GetASPI32SupportInfo();
  // The low byte of the result is the adapter count and the next byte the status.
  std::printf("support: status %02lX count %lu\n", (info >> 8) & 0xFF, info & 0xFF);
  SRB_HAInquiry srb{};
  srb.SRB_Cmd = SC_HA_INQUIRY;
  SendASPI32Command(&srb);
  const unsigned count = srb.HA_Count;
  std::printf("adapters: %u\n", count);
  // Runs to count inclusive, one past the last adapter, so the output also shows the status
  // returned for an adapter that is not there.
  for (unsigned ha = 0; ha <= count; ++ha) {
    SRB_HAInquiry one{};
    one.SRB_Cmd = SC_HA_INQUIRY;
    one.SRB_HaId = static_cast<std::uint8_t>(ha);
    SendASPI32Command(&one);
    char manager[17], identifier[17];
    text(one.HA_ManagerId, 16, manager);
    text(one.HA_Identifier, 16, identifier);
    std::printf("adapter %u: status %02X scsi id %u manager \"%s\" identifier \"%s\"\n", ha, one.SRB_Status,
                one.HA_SCSI_ID, manager, identifier);
  }
  return 0;
}

struct Query {
  SRB_ExecSCSICmd srb;
  std::uint8_t block[60];
  bool pending_at_return;
  bool completed;
};

// The identity query as an ASPI program sends it; polls until it completes or kWaitMs passed.
void query(Query& q, std::uint8_t ha) {
  // Clears the whole Query, so stale bytes from an earlier query never reach the block or the
  // flags.
  std::memset(&q, 0, sizeof q);
  q.srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  q.srb.SRB_HaId = ha;
  q.srb.SRB_Flags = SRB_DIR_IN;
  q.srb.SRB_BufLen = sizeof q.block;
  q.srb.SRB_BufPointer = q.block;
  q.srb.SRB_SenseLen = SENSE_LEN;
  q.srb.SRB_CDBLen = 10;
  std::memcpy(q.srb.CDBByte, "\x77KESTRAL\x00\x00", 10);
  SendASPI32Command(&q.srb);
  // The status is written asynchronously by the ASPI layer, hence acquire loads; pending_at_return
  // records whether the command was still pending when SendASPI32Command returned.
  q.pending_at_return = __atomic_load_n(&q.srb.SRB_Status, __ATOMIC_ACQUIRE) == SS_PENDING;
  const DWORD start = GetTickCount();
  // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap; Sleep(0) yields
  // between polls.
  while (__atomic_load_n(&q.srb.SRB_Status, __ATOMIC_ACQUIRE) == SS_PENDING && GetTickCount() - start < kWaitMs) {
    Sleep(0);
  }
  q.completed = q.srb.SRB_Status != SS_PENDING;
}

int identity(std::uint8_t ha) {
  // Static, so storage the ASPI layer may still write into after a time-out stays valid until the
  // program ends.
  static Query q;
  query(q, ha);
  char signature[8], inquiry[29], revision[11];
  text(q.block, 7, signature);
  text(q.block + 8, 28, inquiry);
  text(q.block + 40, 10, revision);
  // Layout read here: signature in bytes 0 to 6, inquiry text 8 to 35, flags 39, revision 40 to
  // 49, then port, mode and result as little-endian 16-, 16- and 32-bit values at 52, 54 and 56.
  unsigned port = q.block[52] | q.block[53] << 8;
  unsigned mode = q.block[54] | q.block[55] << 8;
  // The top byte is widened to unsigned long before the 24-bit shift, so a high bit does not go
  // through a signed int.
  unsigned long result = q.block[56] | q.block[57] << 8 | q.block[58] << 16 | static_cast<unsigned long>(q.block[59]) << 24;
  std::printf("pending at return: %s\ncompleted: %s\nstatus: %02X\nsignature: %s\ninquiry: %s\nflags: %02X\n"
              "revision: %s\nport: %X\nmode: %u\nresult: %lu\n",
              q.pending_at_return ? "yes" : "no", q.completed ? "yes" : "no", q.srb.SRB_Status, signature, inquiry,
              q.block[39], revision, port, mode, result);
  return 0;
}

int timing(std::uint8_t ha, unsigned n) {
  static Query q;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  unsigned good = 0;
  for (unsigned i = 0; i < n; ++i) {
    query(q, ha);
    if (q.completed && std::memcmp(q.block, "KESTRAL", 7) == 0) ++good;
  }
  QueryPerformanceCounter(&end);
  const double ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::printf("queries: %u answered: %u ms per query: %.3f\n", n, good, ms / n);
  // A query counts as answered only if it completed and its block starts with the signature; the
  // exit code is 0 only if all n were answered.
  return good == n ? 0 : 1;
}

}  // namespace

// atoi yields 0 for a non-number, so a bad HA selects adapter 0; any unknown command or too few
// arguments prints the usage and exits with 2.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "inquiry") == 0) return inquiry();
  if (argc >= 3 && std::strcmp(argv[1], "identity") == 0) return identity(static_cast<std::uint8_t>(std::atoi(argv[2])));
  if (argc >= 4 && std::strcmp(argv[1], "time") == 0) {
    return timing(static_cast<std::uint8_t>(std::atoi(argv[2])), static_cast<unsigned>(std::atoi(argv[3])));
  }
  std::fprintf(stderr, "usage: aspi_probe inquiry | identity HA | time HA N\n");
  return 2;
}
