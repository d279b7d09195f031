#include "fake_core.h"

int fakeCoreRun(int, char **) { return 0; }
