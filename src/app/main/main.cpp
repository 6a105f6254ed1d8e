// The application's entry: installs the appearance and behaviour settings,
// the window layer (a GUI when a display is present) and the application
// shell's routines, then starts the framework, which
// runs until a quit and ends the process.
#include "app/shell/shell.h"
#include "core/mac/mac.h"
#include "gui/apbe/apbe.h"
#include "gui/wind/wind.h"

int main() {
  ZK_APBE_INSTALL();
  ZK_WIND_INSTALL();
  STD_SHELL_INSTALL();
  _Mac_RUN();
}
