#pragma once
// Shared set-up of the sign-in, registration and reset tests: the screen fixture of
// tests/support with the site configuration the registration screen reads.

#include "support/screen_fixture.h"

class AuthTest : public PanelScreenTest {
protected:
    // The site configuration the registration screen reads.
    static void setSite(const nlohmann::json &site) {
        remoteConfig() = nlohmann::json::object();
        updateRemoteConfig(site);
    }
};
