// The programs' About box: its caption and version line are set in the
// caller's language whenever it is drawn.
#pragma once

#include <windows.h>

namespace ks::tools {

struct AboutTexts {
  int template_id;
  int version_control;
  const char* caption;
  const char* version;
};

void run_about_dialog(HINSTANCE instance, HWND owner, const AboutTexts& texts);

}  // namespace ks::tools
