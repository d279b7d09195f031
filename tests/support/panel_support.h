#pragma once
// Set-up shared by the tests that talk to a fake panel on loopback.

// Clears the client's configuration overrides and leaves it talking to one panel only:
// no address discovery, no fallback, no encryption, the "api/v1/" prefix.
void useDirectPanelConfig();

// A free loopback port with nothing listening on it.
int closedLoopbackPort();
