/*
 * Hands the unshifted arguments to the mode named by argv[1], whose return value becomes the exit
 * code.
 */
#include "fake_core.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "version") == 0) return fakeCoreVersion(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0) return fakeCoreCheck(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return fakeCoreRun(argc, argv);
    // Also reached without any argument, because each test checks argc first.
    std::fprintf(stderr, "FATAL[0000] unknown command\n");
    return 1;
}
