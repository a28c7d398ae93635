/*
 * Decides from window titles and file contents what the uninstaller acts on. A title must match a
 * Control Panel title exactly, and an INF counts only if it names both the hardware ID and the
 * miniport file.
 */
#include "tools/ksuninst/removal_lists.h"

#include "tools/common/package_identity.h"
#include "tools/common/plain_text.h"

namespace ksuninst {
namespace {

// INF files are read without regard to case.
bool holds(const char* content, std::size_t size, const char* text) {
  // find returns size when the text is not found.
  return ks::text::find(content, size, text, 0, true) < size;
}

}  // namespace

bool is_control_panel_title(const char* title) {
  for (const char* control_panel : kControlPanelTitles) {
    if (ks::text::same(title, control_panel)) return true;
  }
  return false;
}

bool is_package_inf(const char* content, std::size_t size) {
  return holds(content, size, ks::package::kHardwareId) && holds(content, size, ks::package::kMiniportFile);
}

}  // namespace ksuninst
