#pragma once

#include "components/segmented_control.h"

// Three segments 48 wide (system, light, dark) in a 150 by 32 control; where a label
// of the language needs more, three equal segments as wide as that label needs.
SegmentedControl *buildThemePicker(const AppTheme &colorScheme);
// The three labels again in the current language, and the control's size for them.
void relabelThemePicker(SegmentedControl *picker);
