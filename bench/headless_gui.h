// The headless window manager and the application's resources, for
// benchmarks of modules that open windows (the router's status window).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "gui/desktop/desktop.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/loop/loop.h"
#include "platform/resources/resources.h"
#include "platform/screen/screen.h"

namespace benchgui {

// Starts them once; false when any step fails. The resource file is packed
// into the temporary folder under the program's name.
inline bool StartGui(const std::string& program) {
  static bool up = [&] {
    const std::string out = (std::filesystem::temp_directory_path() / (program + ".zkr")).string();
    const std::string cmd = "python3 '" ZK_SOURCE_DIR "/tools/respack/respack.py' '" ZK_SOURCE_DIR "/resources' '" +
                            out + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    ap.flags &= ~ZK_APP_FLAG_NO_GUI;
    ap.running = 1;
    ap.foreground = 1;
    _ZK_PEN_INIT();
    if (!_Mac_MAKE_STATE() || !PLAT_LOOP_INIT() || !_ZK_CORE_MAKE()) return false;
    if (!RES_OPEN(out)) return false;
    ZK_CORE_GUI_PROCS procs{};
    ZK_VIEW_FILL_GUI_PROCS(&procs);
    ZK_WIND_FILL_GUI_PROCS(&procs);
    ZK_CORE_SET_GUI(&procs);
    const PLAT_SCREEN_DESC screen{1920, 1080, 32};
    if (!PLAT_SCREEN_CONFIGURE(&screen, 1)) return false;
    ZK_DESKTOP_CHANGED();
    if (!ZK_VIEW_GUI_START(0)) return false;
    _ZK_WIND_INIT();
    return true;
  }();
  return up;
}

}  // namespace benchgui
