#pragma once
// A local stand-in for the subscription panel (filled in with scripted answers).

class FakePanel {
public:
    FakePanel();
};
