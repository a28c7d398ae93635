// ksstatus: the start-up status program. It asks the driver whether it found
// a working drive and shows a message only when it did not.
#include <windows.h>

#include "tools/common/dialog_app.h"
#include "tools/common/program_start.h"
#include "tools/ksstatus/message_dialog.h"
#include "tools/ksstatus/resource.h"

int program_main(HINSTANCE instance) {
  static ks::ksstatus::MessageDialog dialog;
  ks::ksstatus::create_message_dialog(dialog, instance);
  ks::tools::run_dialog(instance, IDD_MESSAGE, nullptr, ks::ksstatus::message_dialog_procedure, &dialog);
  return 0;
}
