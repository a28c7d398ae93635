// WNASPI32.DLL of the bench: ASPI for Win32 for the programs under Wine. The
// host adapters are served by kssim on the loopback interface (see
// sim/aspi/protocol.h); SC_EXEC_SCSI_CMD is sent there and answered from
// this DLL's own thread, so a program sees SS_PENDING until the simulated
// driver has finished and must poll as on a real PC.
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "sim/aspi/protocol.h"
#include "tools/common/aspi32.h"

namespace {

using namespace ks::aspi;
namespace wire = ks::aspi::wire;

// Requests that can be in flight at once; with every slot taken, a further request completes at
// once with SS_ABORTED.
constexpr unsigned kMaxPending = 64;
// The SCSI ID reported for the adapter itself in HA_SCSI_ID.
constexpr std::uint8_t kInitiatorId = 7;
constexpr char kManagerId[] = "ASPI for WIN32";

// A request sent to the server and not yet answered; srb == nullptr marks a free slot, and id ties
// an answer back to its SRB.
struct Pending {
  std::uint32_t id = 0;
  SRB_ExecSCSICmd* srb = nullptr;
};

// tried makes connecting a one-time attempt per process: after a failure count stays 0, so no
// adapters are reported from then on.
struct Connection {
  CRITICAL_SECTION lock;  // everything below, and writes to the socket
  bool tried = false;
  SOCKET socket = INVALID_SOCKET;
  std::uint8_t count = 0;
  char identifiers[wire::kMaxHostAdapters][wire::kIdentifierBytes] = {};
  Pending pending[kMaxPending] = {};
  std::uint32_t next_id = 1;
};

// One connection per process, shared by the program's calling threads and the answer thread; its
// lock is initialised in DllMain at process attach.
Connection connection;

// send may take only part of the buffer, so this loops until everything is out; false on an error
// or a closed socket.
bool send_all(SOCKET s, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const int sent = send(s, p, static_cast<int>(length), 0);
    if (sent <= 0) return false;
    p += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool receive_all(SOCKET s, void* data, std::size_t length) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    const int got = recv(s, p, static_cast<int>(length), 0);
    if (got <= 0) return false;
    p += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// One framed message into buffer; false when the connection ended or the
// message does not fit.
bool receive_message(SOCKET s, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& length) {
  // The length prefix is read in host byte order, as send_message writes it; a zero length or one
  // larger than the buffer is treated like the end of the connection.
  if (!receive_all(s, &length, sizeof length)) return false;
  if (length == 0 || length > capacity) return false;
  return receive_all(s, buffer, length);
}

// Header and optional payload go out as one frame under one length prefix covering both, so a
// write request's data follows its Exec record directly.
bool send_message(SOCKET s, const void* head, std::uint32_t head_length, const void* tail, std::uint32_t tail_length) {
  const std::uint32_t length = head_length + tail_length;
  return send_all(s, &length, sizeof length) && send_all(s, head, head_length) &&
         (tail_length == 0 || send_all(s, tail, tail_length));
}

// Release store: a program polling SRB_Status on another thread that sees the final status also
// sees the data, sense and adapter status written before it.
void set_status(SRB_Header* srb, std::uint8_t status) { __atomic_store_n(&srb->SRB_Status, status, __ATOMIC_RELEASE); }

// After the status: the completion routine or the event the program asked for.
void notify(SRB_ExecSCSICmd* srb) {
  // SRB_PostProc holds either a callback or an event handle, chosen by the flags; with neither
  // flag set nothing is signalled beyond the status.
  if (srb->SRB_PostProc == nullptr) return;
  if (srb->SRB_Flags & SRB_POSTING) {
    reinterpret_cast<void(__cdecl*)(SRB_ExecSCSICmd*)>(srb->SRB_PostProc)(srb);
  } else if (srb->SRB_Flags & SRB_EVENT_NOTIFY) {
    SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
  }
}

void complete(SRB_ExecSCSICmd* srb, std::uint8_t status) {
  set_status(reinterpret_cast<SRB_Header*>(srb), status);
  notify(srb);
}

// The slot is found and freed under the lock, so each answer is delivered at most once and the
// slot can be reused by execute_scsi_command straight away.
SRB_ExecSCSICmd* take_pending(std::uint32_t id) {
  EnterCriticalSection(&connection.lock);
  SRB_ExecSCSICmd* srb = nullptr;
  for (Pending& p : connection.pending) {
    if (p.srb != nullptr && p.id == id) {
      srb = p.srb;
      p = Pending{};
      break;
    }
  }
  LeaveCriticalSection(&connection.lock);
  return srb;
}

void finish(const wire::ExecAnswer& answer, const std::uint8_t* data) {
  SRB_ExecSCSICmd* srb = take_pending(answer.id);
  // An answer whose id has no slot is dropped.
  if (srb == nullptr) return;
  // Data is copied back only when the request is not a write, and never past the program's buffer:
  // with SRB_BufLen 512 and data_length 1024 only 512 bytes arrive.
  if (srb->SRB_BufPointer != nullptr && (srb->SRB_Flags & SRB_DIR_OUT) == 0) {
    const std::uint32_t length = answer.data_length < srb->SRB_BufLen ? answer.data_length : srb->SRB_BufLen;
    std::memcpy(srb->SRB_BufPointer, data, length);
  }
  // Sense bytes are clipped twice: to the length the program asked for and to the size of the
  // SRB's SenseArea.
  std::size_t sense = answer.sense_length;
  if (sense > srb->SRB_SenseLen) sense = srb->SRB_SenseLen;
  if (sense > sizeof srb->SenseArea) sense = sizeof srb->SenseArea;
  std::memcpy(srb->SenseArea, answer.sense, sense);
  srb->SRB_HaStat = answer.ha_status;
  srb->SRB_TargStat = answer.target_status;
  // The status goes last, after every result field, so a poller never sees completion with stale
  // data.
  complete(srb, answer.status);
}

// The connection ended: no request still outstanding will be answered.
void abort_pending() {
  // Each slot is emptied under the lock but completed outside it, so callbacks and events run
  // without the lock held.
  for (unsigned i = 0; i < kMaxPending; ++i) {
    EnterCriticalSection(&connection.lock);
    SRB_ExecSCSICmd* srb = connection.pending[i].srb;
    connection.pending[i] = Pending{};
    LeaveCriticalSection(&connection.lock);
    if (srb != nullptr) complete(srb, SS_ABORTED);
  }
}

DWORD WINAPI answer_thread(LPVOID) {
  // Static, so the kMaxMessage-byte buffer is not on the thread's stack; only this thread uses it.
  static std::uint8_t buffer[wire::kMaxMessage];
  std::uint32_t length = 0;
  while (receive_message(connection.socket, buffer, sizeof buffer, length)) {
    wire::ExecAnswer answer;
    // A frame shorter than the answer header, or of any kind other than an exec answer, ends the
    // loop as if the connection had broken.
    if (length < sizeof answer || static_cast<wire::Kind>(buffer[0]) != wire::Kind::exec) break;
    std::memcpy(&answer, buffer, sizeof answer);
    // data_length must fit within the bytes actually received after the header.
    if (answer.data_length > length - sizeof answer) break;
    finish(answer, buffer + sizeof answer);
  }
  // Reached when the server closes or sends something malformed: every request still waiting
  // completes with SS_ABORTED.
  abort_pending();
  return 0;
}

// "PORT TOKEN" from the environment.
bool read_server(unsigned short& port, char (&token)[wire::kTokenBytes]) {
  // Expects decimal digits, one space, then exactly kTokenBytes characters: "4000 " followed by
  // the token gives port 4000; a port of 0 or above 65535, a missing space or a token of another
  // length fails.
  char text[128];
  const DWORD length = GetEnvironmentVariableA(wire::kServerVariable, text, sizeof text);
  // Zero means the variable is unset; a result at least as large as the buffer means the value did
  // not fit.
  if (length == 0 || length >= sizeof text) return false;
  unsigned long value = 0;
  const char* p = text;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<unsigned long>(*p++ - '0');
  if (value == 0 || value > 0xFFFF || *p != ' ') return false;
  ++p;
  if (std::strlen(p) != wire::kTokenBytes) return false;
  std::memcpy(token, p, wire::kTokenBytes);
  port = static_cast<unsigned short>(value);
  return true;
}

// Connects over loopback to the port named in the environment, sends Hello with the token, and
// accepts only a HelloAnswer of exactly its size listing at most kMaxHostAdapters adapters; any
// failure leaves count at 0.
bool open_connection() {
  unsigned short port = 0;
  wire::Hello hello{};
  hello.kind = wire::Kind::hello;
  if (!read_server(port, hello.token)) return false;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int no_delay = 1;
  // TCP_NODELAY sends small request and answer frames at once instead of holding them back to
  // coalesce.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  wire::HelloAnswer answer{};
  std::uint32_t length = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !send_message(s, &hello, sizeof hello, nullptr, 0) ||
      !receive_message(s, reinterpret_cast<std::uint8_t*>(&answer), sizeof answer, length) ||
      length != sizeof answer || answer.kind != wire::Kind::hello || answer.count > wire::kMaxHostAdapters) {
    closesocket(s);
    return false;
  }
  // Runs under connection.lock from host_adapter_count, so socket, count and identifiers are all
  // set before another thread can read them.
  connection.socket = s;
  connection.count = answer.count;
  std::memcpy(connection.identifiers, answer.identifiers, sizeof connection.identifiers);
  // The answer thread starts only after the socket is stored, since it reads connection.socket
  // directly; its handle is closed at once and the thread runs until the connection ends.
  HANDLE thread = CreateThread(nullptr, 0, answer_thread, nullptr, 0, nullptr);
  if (thread == nullptr) {
    closesocket(s);
    connection.socket = INVALID_SOCKET;
    connection.count = 0;
    return false;
  }
  CloseHandle(thread);
  return true;
}

// The host adapters' count; connects on first use.
std::uint8_t host_adapter_count() {
  // The lock also makes concurrent first callers wait for the single connect attempt instead of
  // each trying.
  EnterCriticalSection(&connection.lock);
  if (!connection.tried) {
    connection.tried = true;
    open_connection();
  }
  const std::uint8_t count = connection.count;
  LeaveCriticalSection(&connection.lock);
  return count;
}

// ASPI text fields are space-padded and unterminated: at most field_length bytes are copied and
// the rest become spaces.
void copy_text(std::uint8_t* field, const char* text, std::size_t field_length) {
  std::memset(field, ' ', field_length);
  const std::size_t length = strnlen(text, field_length);
  std::memcpy(field, text, length);
}

DWORD host_adapter_inquiry(SRB_HAInquiry* srb) {
  const std::uint8_t count = host_adapter_count();
  srb->HA_Count = count;
  if (srb->SRB_HaId >= count) {
    set_status(reinterpret_cast<SRB_Header*>(srb), SS_INVALID_HA);
    return SS_INVALID_HA;
  }
  srb->HA_SCSI_ID = kInitiatorId;
  copy_text(srb->HA_ManagerId, kManagerId, sizeof srb->HA_ManagerId);
  copy_text(srb->HA_Identifier, connection.identifiers[srb->SRB_HaId], sizeof srb->HA_Identifier);
  std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
  srb->HA_Unique[3] = 8;  // targets per bus
  // HA_Unique bytes 4 to 7 carry the maximum transfer length, copied in the host's little-endian
  // order.
  const std::uint32_t max_transfer = wire::kMaxTransfer;
  std::memcpy(&srb->HA_Unique[4], &max_transfer, sizeof max_transfer);
  set_status(reinterpret_cast<SRB_Header*>(srb), SS_COMP);
  return SS_COMP;
}

DWORD refuse(SRB_ExecSCSICmd* srb, std::uint8_t status) {
  set_status(reinterpret_cast<SRB_Header*>(srb), status);
  return status;
}

DWORD execute_scsi_command(SRB_ExecSCSICmd* srb) {
  // This path also connects on first use, so a program may send commands without an inquiry first.
  if (srb->SRB_HaId >= host_adapter_count()) return refuse(srb, SS_INVALID_HA);
  const bool in = srb->SRB_Flags & SRB_DIR_IN;
  const bool out = srb->SRB_Flags & SRB_DIR_OUT;
  // Both directions at once, no CDB or one too long, a buffer larger than kMaxTransfer, or a
  // length with no buffer is refused synchronously with SS_INVALID_SRB, and nothing is sent.
  if ((in && out) || srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > wire::kCdbBytes ||
      srb->SRB_BufLen > wire::kMaxTransfer || (srb->SRB_BufLen != 0 && srb->SRB_BufPointer == nullptr)) {
    return refuse(srb, SS_INVALID_SRB);
  }
  wire::Exec exec{};
  exec.kind = wire::Kind::exec;
  exec.host_adapter = srb->SRB_HaId;
  exec.target = srb->SRB_Target;
  exec.lun = srb->SRB_Lun;
  exec.direction_flags = srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  exec.buffer_length = srb->SRB_BufLen;
  exec.cdb_length = srb->SRB_CDBLen;
  std::memcpy(exec.cdb, srb->CDBByte, srb->SRB_CDBLen);
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;
  // SS_PENDING is set before the send because the answer thread may finish the request before this
  // function returns, and that final status must not be overwritten afterwards.
  set_status(reinterpret_cast<SRB_Header*>(srb), SS_PENDING);

  EnterCriticalSection(&connection.lock);
  Pending* slot = nullptr;
  for (Pending& p : connection.pending) {
    if (p.srb == nullptr) {
      slot = &p;
      break;
    }
  }
  bool sent = false;
  if (slot != nullptr && connection.socket != INVALID_SOCKET) {
    // Each request gets the next id, and the slot is filled before the send, so an answer that
    // arrives at once finds it.
    exec.id = connection.next_id++;
    *slot = Pending{exec.id, srb};
    sent = send_message(connection.socket, &exec, sizeof exec, out ? srb->SRB_BufPointer : nullptr,
                        out ? srb->SRB_BufLen : 0);
    // After a failed send the slot is freed again, so abort_pending cannot complete the same
    // request a second time.
    if (!sent) *slot = Pending{};
  }
  LeaveCriticalSection(&connection.lock);
  // With no free slot, no connection or a failed send, the request completes at once with
  // SS_ABORTED, including its post notification.
  if (!sent) {
    complete(srb, SS_ABORTED);
    return SS_ABORTED;
  }
  return SS_PENDING;
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD __cdecl GetASPI32SupportInfo() {
  const std::uint8_t count = host_adapter_count();
  // The status sits in bits 8 to 15 and the adapter count in bits 0 to 7: two adapters give
  // (SS_COMP << 8) | 2.
  if (count == 0) return static_cast<DWORD>(SS_NO_ADAPTERS) << 8;
  return (static_cast<DWORD>(SS_COMP) << 8) | count;
}

__declspec(dllexport) DWORD __cdecl SendASPI32Command(void* request) {
  // With no SRB there is nowhere to store a status, so only the return value reports the error.
  if (request == nullptr) return SS_INVALID_SRB;
  auto* header = static_cast<SRB_Header*>(request);
  switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
      return host_adapter_inquiry(static_cast<SRB_HAInquiry*>(request));
    case SC_EXEC_SCSI_CMD:
      return execute_scsi_command(static_cast<SRB_ExecSCSICmd*>(request));
    default:
      set_status(header, SS_INVALID_SRB);
      return SS_INVALID_SRB;
  }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The lock must exist before any export runs; it is never deleted.
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&connection.lock);
  return TRUE;
}

}  // extern "C"
