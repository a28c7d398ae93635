// ksstatus: the start-up status program. Its message dialog and the driver query come
// with the programs' own work; for now it starts as Windows 95 starts it and
// makes the first step of the driver search, the host-adapter inquiry.
#include "tools/common/aspi32.h"
#include "tools/common/program_start.h"

int program_main(HINSTANCE) {
  ks::aspi::SRB_HAInquiry inquiry{};
  inquiry.SRB_Cmd = ks::aspi::SC_HA_INQUIRY;
  SendASPI32Command(&inquiry);
  return 0;
}
