/*
 * Keeps a table from settings entry to the function that opens its page or sheet. available() and
 * open() first call registerSettingsPages(), which fills the table once, so callers need no set-up
 * step. Page openers look up the navigator from the calling widget and push a new page, while
 * sheet openers call the sheet's own show function. The table and the done flag are shared by the
 * whole process and have no lock, so they belong to the GUI thread.
 */
#include "screens/dash/settings/settings_entries.h"

#include "platform/async.h"
#include "platform/navigation.h"
#include "screens/dash/settings/proxy/chain_proxy_page.h"
#include "screens/dash/settings/billing/deposit_sheet.h"
#include "screens/dash/settings/billing/invite_page.h"
#include "screens/dash/settings/billing/orders_page.h"
#include "screens/dash/settings/billing/redeem_sheet.h"
#include "screens/dash/settings/language_page.h"
#include "screens/dash/settings/support/log_page.h"
#include "screens/dash/settings/proxy/routing_rules_page.h"
#include "screens/dash/settings/account/sessions_page.h"
#include "screens/dash/settings/settings_dialogs.h"
#include "screens/dash/settings/settings_page_state.h"
#include "screens/dash/settings/support/ticket_page.h"
#include "screens/dash/settings/proxy/traffic_log_page.h"
#include "services/crisp_helper.h"

#include <QPointer>

#include <map>

namespace {

// Created at the first call, so registration doesn't depend on the order in which static objects
// are built.
std::map<SettingsEntry, SettingsEntries::Opener> &openers() {
    static std::map<SettingsEntry, SettingsEntries::Opener> table;
    return table;
}

// Returned by reference so that resetForTesting() can clear it.
bool &registered() {
    static bool done = false;
    return done;
}

// The browser of the settings tab that opens a page; the desktop's without one.
platform::UrlOpener &browserOf(const SettingsPageState *settings) {
    return settings ? settings->browser() : platform::UrlOpener::desktop();
}

} // namespace

// A second registration replaces the first. One made before the built-in pages are registered is
// itself replaced by theirs for the same entry, since this function doesn't trigger that step.
void SettingsEntries::registerPage(SettingsEntry entry, Opener opener) { openers()[entry] = std::move(opener); }

bool SettingsEntries::available(SettingsEntry entry) {
    registerSettingsPages();
    return openers().count(entry) > 0;
}

// True means that an opener ran, not that a page appeared: without a navigator for `context` the
// page openers do nothing and the result is still true.
bool SettingsEntries::open(SettingsEntry entry, QWidget *context, SettingsPageState *settings) {
    registerSettingsPages();
    const auto it = openers().find(entry);
    if (it == openers().end()) return false;
    it->second(context, settings);
    return true;
}

void SettingsEntries::resetForTesting() {
    openers().clear();
    // With the flag still set, the next call would return at once and leave the table empty.
    registered() = false;
    registerSettingsPages();
}

void SettingsEntries::unregisterForTesting(SettingsEntry entry) {
    // The built-in pages go in first; otherwise the next available() would fill the table and
    // bring the entry back.
    registerSettingsPages();
    openers().erase(entry);
}

void registerSettingsPages() {
    if (registered()) return;
    // From here on later calls leave the table alone, so an entry that was replaced or erased
    // stays so.
    registered() = true;
    // The support chat: the settings tab hands over the subscription it fetched itself,
    // so the opener here is only the chat page's presence.
    SettingsEntries::registerPage(SettingsEntry::chat, [](QWidget *context, SettingsPageState *settings) {
        QCoro::Task<void> task = CrispHelper::open(context, nullptr, browserOf(settings));
        Q_UNUSED(task);
    });
    // The user's routing rules and chained proxies, pushed over the advanced settings.
    SettingsEntries::registerPage(SettingsEntry::routingRules, [](QWidget *context, SettingsPageState *) {
        if (auto *nav = platform::Navigator::of(context)) nav->push(new RoutingRulesPage);
    });
    SettingsEntries::registerPage(SettingsEntry::chainProxy, [](QWidget *context, SettingsPageState *) {
        if (auto *nav = platform::Navigator::of(context)) nav->push(new ChainProxyPage);
    });
    // The storefront's account pages: orders, the gift-card and deposit sheets (which
    // reload the tab's account data when they succeed) and invitations.
    SettingsEntries::registerPage(SettingsEntry::orders, [](QWidget *context, SettingsPageState *settings) {
        if (auto *nav = platform::Navigator::of(context)) nav->push(new OrdersPage(browserOf(settings)));
    });
    SettingsEntries::registerPage(SettingsEntry::giftCard, [](QWidget *context, SettingsPageState *settings) {
        // The sheet may report success after the tab is gone, so the callback holds a guarded
        // pointer.
        QPointer<SettingsPageState> tab(settings);
        showRedeemSheet(context, [tab] {
            if (tab) platform::spawn(tab->loadUserInfo(), QStringLiteral("account reload"));
        });
    });
    SettingsEntries::registerPage(SettingsEntry::deposit, [](QWidget *context, SettingsPageState *settings) {
        QPointer<SettingsPageState> tab(settings);
        const auto reload = [tab] {
            if (tab) platform::spawn(tab->loadUserInfo(), QStringLiteral("account reload"));
        };
        showDepositSheet(context, reload, browserOf(settings));
    });
    SettingsEntries::registerPage(SettingsEntry::invite, [](QWidget *context, SettingsPageState *) {
        if (auto *nav = platform::Navigator::of(context)) nav->push(new InvitePage());
    });
    // The account's own pages: password, signed-in devices, tickets, traffic log.
    SettingsEntries::registerPage(SettingsEntry::changePassword,
                                  [](QWidget *context, SettingsPageState *) { showChangePasswordSheet(context); });
    // Turns a page factory into an opener, for pages that need nothing from the tab's state. The
    // factory runs at each opening and only after a navigator was found, so each visit gets a new
    // page and none is left without an owner.
    auto push = [](auto make) {
        return [make](QWidget *context, SettingsPageState *) {
            if (auto *nav = platform::Navigator::of(context)) nav->push(make());
        };
    };
    SettingsEntries::registerPage(SettingsEntry::sessions, push([] { return new SessionsPage; }));
    SettingsEntries::registerPage(SettingsEntry::tickets, push([] { return new TicketPage; }));
    SettingsEntries::registerPage(SettingsEntry::trafficLog, push([] { return new TrafficLogPage; }));
    // The support pages: the log viewer and the language choice.
    SettingsEntries::registerPage(SettingsEntry::logViewer, push([] { return new LogPage; }));
    SettingsEntries::registerPage(SettingsEntry::language, push([] { return new LanguagePage; }));
}
