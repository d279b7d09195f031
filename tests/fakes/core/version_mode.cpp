/*
 * Prints a fixed version text and returns 0, whatever the arguments.
 */
#include "fake_core.h"

#include <cstdio>

int fakeCoreVersion(int, char **) {
    std::printf("sing-box version 1.12.22\n\nEnvironment: fake-core\n");
    return 0;
}
