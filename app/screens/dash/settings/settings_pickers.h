#pragma once

#include "components/segmented_control.h"

// Three segments 48 wide (system, light, dark) in a 150 by 32 control.
SegmentedControl *buildThemePicker(const AppTheme &colorScheme);
