#include "panel/fake_panel.h"

FakePanel::FakePanel() = default;
