// kssetup: the device-node installer, run once from the start-up list. Its
// steps come with the setup tools' own work; for now the program starts as
// Windows 95 starts it and ends.
#include "tools/common/program_start.h"

int program_main(HINSTANCE) { return 0; }
