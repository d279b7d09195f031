// rootwarden: installs itself as a system service and runs the core for enhanced mode.
#include "cli.h"

int main(int argc, char **argv) { return rw::runCommandLine(argc, argv); }
