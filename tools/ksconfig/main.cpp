// ksconfig: the configuration program. One modal dialog; the program ends
// when it closes.
#include <windows.h>

#include "tools/common/dialog_app.h"
#include "tools/common/program_start.h"
#include "tools/ksconfig/main_dialog.h"
#include "tools/ksconfig/resource.h"

int program_main(HINSTANCE instance) {
  static ks::ksconfig::MainDialog dialog;
  ks::ksconfig::create_main_dialog(dialog, instance);
  ks::tools::run_dialog(instance, IDD_MAIN, nullptr, ks::ksconfig::main_dialog_procedure, &dialog);
  return 0;
}
