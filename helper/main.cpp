// rootwarden: installs itself as a system service and runs the core for enhanced mode.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    std::fprintf(stderr, "usage: rootwarden install|uninstall|run --id <bundle id> ...\n");
    return 2;
}
