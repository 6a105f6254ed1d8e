// The application's entry: installs the application shell's routines, then
// starts the framework, which runs until a quit and ends the process.
#include "app/shell/shell.h"
#include "core/mac/mac.h"

int main() {
  STD_SHELL_INSTALL();
  _Mac_RUN();
}
