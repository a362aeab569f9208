// The desktop application: the shell's window, with the router behind its bridge.
#include "shell/desktop.h"

int main(int argc, char** argv) { return hx::shell::run_desktop(argc, argv); }
