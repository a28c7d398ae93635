// ASPI for Win32 as the programs use it: the request codes, status codes and
// the host-adapter inquiry block, in the published byte-packed layout.
#pragma once

#include <windows.h>

namespace ks::aspi {

constexpr BYTE SC_HA_INQUIRY = 0x00;
constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;
constexpr BYTE SS_PENDING = 0x00;
constexpr BYTE SS_COMP = 0x01;

#pragma pack(push, 1)
struct SRB_HAInquiry {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE HA_Count;
  BYTE HA_SCSI_ID;
  BYTE HA_ManagerId[16];
  BYTE HA_Identifier[16];
  BYTE HA_Unique[16];
  WORD HA_Rsvd1;
};
#pragma pack(pop)
static_assert(sizeof(SRB_HAInquiry) == 60);

}  // namespace ks::aspi

extern "C" DWORD __cdecl SendASPI32Command(void* srb);
