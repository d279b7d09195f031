#include "fake_core.h"

int fakeCoreCheck(int, char **) { return 0; }
