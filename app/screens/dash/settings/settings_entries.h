#pragma once
// The pages that the settings tab's entries open. An entry shows only once its page is
// registered here, so an entry never leads nowhere; a page's own code adds one line to
// registerSettingsPages() when it lands.

#include <functional>

class QWidget;
class SettingsPageState;

enum class SettingsEntry {
    orders,
    deposit,
    giftCard,
    invite,
    changePassword,
    sessions,
    tickets,
    trafficLog,
    language,
    routingRules,
    chainProxy,
    logViewer,
    chat,
};

class SettingsEntries {
public:
    // Opens the entry's page (or sheet) from `context`; `settings` is the tab's state,
    // whose user-info reload the deposit and gift-card sheets call when they succeed.
    using Opener = std::function<void(QWidget *context, SettingsPageState *settings)>;

    static void registerPage(SettingsEntry entry, Opener opener);
    static bool available(SettingsEntry entry);
    // Opens the entry's page; false when none is registered.
    static bool open(SettingsEntry entry, QWidget *context, SettingsPageState *settings);

    // Forgets every page, then registers the built ones again.
    static void resetForTesting();
    // Forgets one page (tests of the hidden entries).
    static void unregisterForTesting(SettingsEntry entry);
};

// Registers the pages that exist; runs once, before the first settings tab is built.
void registerSettingsPages();
