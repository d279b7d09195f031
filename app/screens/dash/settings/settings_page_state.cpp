/*
 * Keeps what the settings tab shows and runs the operations behind its rows. initState() starts
 * separate loads for the account, the version and the routing mode; each writes its own fields and
 * emits changed(), after which the text and row getters give the new answers. The user's actions
 * are coroutines: most turn a second call away with a busy flag, and after a wait they check that
 * the state is still there and live before they touch a member. Toasts and the end of a logout
 * also leave as signals, so nothing here needs to know the page. dispose() has to come when the
 * owner is done, since requests may still be on their way.
 */
#include "screens/dash/settings/settings_page_state.h"

#include "config.h"
#include "models/user_subscribe.h"
#include "components/panel_text.h"
#include "components/state_action.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "preference_keys.h"
#include "screens/dash/settings/settings_entries.h"
#include "services/app_logger.h"
#include "services/crisp_helper.h"
#include "services/panel/account_service.h"
#include "services/panel/auth_service.h"
#include "services/payment_return.h"
#include "services/request.h"
#include "services/update_checker.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

using nlohmann::json;

namespace {

const QStringList kDefaultModes{QStringLiteral("rule"), QStringLiteral("global")};

QString backendType() { return configOr(QStringLiteral("backend_type"), QString()); }

} // namespace

SettingsPageState::SettingsPageState(ConnectionController &connection, platform::UrlOpener &browser, QObject *parent)
    : QObject(parent), m_connection(connection), m_browser(browser) {}

void SettingsPageState::initState() {
    // Back from paying in the browser, or an order paid: the balance may have changed.
    const auto reload = [this] {
        // The connections last as long as the object, so a payment signal can still arrive between
        // dispose() and destruction; the check keeps it from starting a new read then.
        if (isLive()) platform::spawn(loadUserInfo(), QStringLiteral("settings user info"));
    };
    connect(&PaymentReturn::instance(), &PaymentReturn::returned, this, reload);
    connect(&PaymentReturn::instance(), &PaymentReturn::orderPaid, this, reload);
    platform::spawn(loadUserInfo(), QStringLiteral("settings user info"));
    platform::spawn(loadDeviceInfo(), QStringLiteral("settings version"));
    platform::spawn(loadClashMode(), QStringLiteral("settings routing mode"));
}

// Only a flag: no request is cancelled and no signal is disconnected here. A coroutine that is
// waiting still resumes, which is why each one checks again before it writes.
void SettingsPageState::dispose() { m_disposed = true; }

// ---------------------------------------------------------------------------
// What shows

std::vector<SettingsPageState::AccountRow> SettingsPageState::accountRows() const {
    // The order of the pushes is the order of the rows. With XBoard, every entry available and
    // both config switches on, the result is email, balance, redeem, orders, trafficLog, tickets,
    // invite, changePassword: autoRenewal needs XiaoV2Board, and sessions is left out for XBoard.
    const QString backend = backendType();
    const bool xiao = backend == QLatin1String("XiaoV2Board");
    const bool xboard = backend == QLatin1String("XBoard");
    auto has = [](SettingsEntry e) { return SettingsEntries::available(e); };
    std::vector<AccountRow> rows{AccountRow::email, AccountRow::balance};
    if ((xiao || xboard) && has(SettingsEntry::giftCard)) rows.push_back(AccountRow::redeem);
    if (xiao) rows.push_back(AccountRow::autoRenewal);
    if (has(SettingsEntry::orders)) rows.push_back(AccountRow::orders);
    if (configIsTrue(QStringLiteral("show_traffic_log")) && has(SettingsEntry::trafficLog)) rows.push_back(AccountRow::trafficLog);
    if (configIsTrue(QStringLiteral("show_ticket")) && has(SettingsEntry::tickets)) rows.push_back(AccountRow::tickets);
    if (has(SettingsEntry::invite)) rows.push_back(AccountRow::invite);
    if (has(SettingsEntry::changePassword)) rows.push_back(AccountRow::changePassword);
    if (!xboard && has(SettingsEntry::sessions)) rows.push_back(AccountRow::sessions);
    return rows;
}

bool SettingsPageState::balanceHasDeposit() const {
    return backendType() == QLatin1String("XiaoV2Board") && SettingsEntries::available(SettingsEntry::deposit);
}

QString SettingsPageState::balanceText() const {
    // loadUserInfo() clears this flag and never sets it again, so a later reload keeps the old
    // amount on screen instead of going back to the loading text.
    if (m_userLoading) return translate(QStringLiteral("common.loading"));
    if (!m_balance) return QStringLiteral("—");
    return formatAmountCny(*m_balance);
}

QString SettingsPageState::emailText() const {
    if (m_userLoading) return translate(QStringLiteral("common.loading"));
    return m_email.value_or(QStringLiteral("—"));
}

QString SettingsPageState::accountNote() const {
    // One missing value is enough for the note: an email that was read with a balance that was not
    // still shows it. While the first read runs there is no note, as the rows already say they are
    // loading.
    if (m_userLoading || (m_email && m_balance)) return QString();
    return translate(PanelSession::instance().offline() ? QStringLiteral("network.offline_mode") : QStringLiteral("settings.pull_reload_account"));
}

bool SettingsPageState::showLanguage() const { return SettingsEntries::available(SettingsEntry::language); }

bool SettingsPageState::showSupport() const {
    return CrispHelper::websiteId().has_value() && SettingsEntries::available(SettingsEntry::chat);
}

bool SettingsPageState::showDebugLog() const {
    return (configIsTrue(QStringLiteral("show_debug_log")) || m_debugUnlocked) && SettingsEntries::available(SettingsEntry::logViewer);
}

QString SettingsPageState::footerText() const {
    // Empty until loadDeviceInfo() has run. A version of 1.2.3 on Linux then reads "linux ·
    // v1.2.3".
    if (m_version.isEmpty()) return QString();
    return m_platform + QStringLiteral(" · v") + m_version;
}

QStringList SettingsPageState::pickerModes() const { return m_modeList.isEmpty() ? kDefaultModes : m_modeList; }

// ---------------------------------------------------------------------------
// Account

QCoro::Task<void> SettingsPageState::loadUserInfo() {
    // Reads can overlap (a payment's return while one is on its way): only the latest
    // one's answer counts, whichever arrives last.
    const quint64 read = ++m_userReads;
    auto action = attemptAction(this, [] { return AccountService::fetchUserInfo(); });
    auto outcome = co_await std::move(action);
    if (outcome.failure)
        appLogger().debug(QStringLiteral("[Settings] user info failed: ") + platform::describeException(outcome.failure));
    // With two reads under way m_userReads is 2, so the first one (read == 1) leaves here without
    // a write or a signal, and the second clears the loading flag for both.
    if (outcome.gone || !isLive() || read != m_userReads) co_return;
    // The error is kept in a member because this task returns nothing; refresh() looks at it
    // afterwards. An answer that arrives without user data counts as an error too.
    m_userReadError.reset();
    if (outcome.failure) m_userReadError = extractErrorMessage(outcome.failure, translate(TR_KEY("common.load_failed")));
    else if (!*outcome.value) m_userReadError = translate(TR_KEY("common.load_failed"));
    if (outcome.value && *outcome.value) {
        // fieldsRead counts in the fixed order email, balance, auto-renewal. A count of 2 replaces
        // the first two and leaves the auto-renewal value from the previous read. After a failed
        // read all three stay as they were.
        const UserInfo &info = **outcome.value;
        // Fields read before a value of the wrong kind keep their new values.
        if (info.fieldsRead >= 1) m_email = info.email;
        if (info.fieldsRead >= 2) m_balance = info.balance;
        // An empty value means the panel gave no auto-renewal setting, which is kept apart from a
        // setting that is off.
        if (info.fieldsRead >= 3)
            m_autoRenewal = info.autoRenewal ? std::optional<bool>(info.autoRenewalOn()) : std::nullopt;
    }
    m_userLoading = false;
    emit changed();
}

// The new setting is not written to m_autoRenewal here: after the panel accepts it, the account is
// read again and that answer decides what shows.
QCoro::Task<void> SettingsPageState::setAutoRenewal(bool on) {
    if (m_autoRenewalBusy) co_return;
    QPointer<SettingsPageState> self(this);
    m_autoRenewalBusy = true;
    emit changed();
    auto action = attemptAction(this, [on] { return AccountService::setAutoRenewal(on); });
    auto outcome = co_await std::move(action);
    if (outcome.gone || !isLive()) co_return;
    if (!outcome.failure) {
        // The busy flag stays up through this read, so the switch is not released while it still
        // has the old value. The read is a second wait that outcome.gone knows nothing about,
        // hence the separate check of self after it.
        auto reload = loadUserInfo();
        co_await std::move(reload);
        if (!self || !isLive()) co_return;
    } else {
        toastActionFailure(this, outcome.failure, QStringLiteral("common.submit_failed"));
    }
    m_autoRenewalBusy = false;
    emit changed();
}

QCoro::Task<void> SettingsPageState::loadDeviceInfo() {
    const QString version = UpdateChecker::currentVersion();
    if (!isLive()) co_return;
    m_version = version;
#ifdef Q_OS_MACOS
    m_platform = QStringLiteral("macos");
#else
    m_platform = QStringLiteral("linux");
#endif
    emit changed();
}

QCoro::Task<bool> SettingsPageState::refresh() {
    QPointer<SettingsPageState> self(this);
    std::vector<QCoro::Task<void>> loads;
    // Both loads run together and handle their own failures, so the wait ends when the two are
    // finished, whatever their results.
    loads.push_back(loadUserInfo());
    loads.push_back(loadClashMode());
    auto both = platform::whenAll(std::move(loads));
    co_await std::move(both);
    // False without a toast means that the page went away; false after a toast means that the
    // account could not be read.
    if (!self || !isLive()) co_return false;
    // The routing mode always shows something; the account is what can fail.
    if (!m_userReadError) co_return true;
    emit toastRequested(ToastKind::error, translate(TR_KEY("settings.refresh_failed"), {*m_userReadError}));
    co_return false;
}

// ---------------------------------------------------------------------------
// Routing mode

void SettingsPageState::setModeFallback(const std::optional<QString> &stored) {
    // Sets the fields without a signal; the caller emits changed(). A stored "global" gives that
    // mode with the default list, and nothing stored gives "rule".
    m_mode = stored.value_or(QStringLiteral("rule"));
    m_modeList = kDefaultModes;
}

namespace {

void logModeFailure(const std::exception_ptr &failure) {
    appLogger().debug(QStringLiteral("[Settings] routing mode failed: ") + platform::describeException(failure));
}

// An empty mode here means that the configuration names none, which is still a valid reading. A
// configuration that cannot be read gives no RoutingModes at all.
struct RoutingModes {
    std::optional<QString> mode;
    QStringList list;
};

// The mode and the modes offered in the running core's configuration (an object);
// nothing, and a line in the log, when they cannot be read.
std::optional<RoutingModes> readRoutingModes(const json &config) {
    try {
        RoutingModes read;
        if (const auto it = config.find("mode"); it != config.end() && !it->is_null()) {
            // Thrown to the catch below, so a mode of the wrong kind discards the whole reading,
            // list included, and loadClashMode() falls back to the stored mode.
            if (!it->is_string()) throw std::runtime_error("mode is not text");
            read.mode = QString::fromStdString(it->get<std::string>());
        }
        read.list = kDefaultModes;
        if (const auto it = config.find("mode-list"); it != config.end() && it->is_array()) {
            // The core's list replaces the defaults rather than adding to them. An empty array
            // leaves the list empty, and pickerModes() then offers the defaults.
            read.list.clear();
            // An element that is not text is shown as its JSON, so ["rule", 5] becomes "rule" and
            // "5".
            for (const json &m : *it) read.list << (m.is_string() ? QString::fromStdString(m.get<std::string>()) : QString::fromStdString(m.dump()));
        }
        return read;
    } catch (...) {
        logModeFailure(std::current_exception());
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<void> SettingsPageState::loadClashMode() {
    // Needed on each path where the core gives no usable answer: it is not running, the request
    // fails, the answer is not an object, or its mode cannot be read.
    const std::optional<QString> stored = m_connection.routingMode();
    if (m_connection.coreRunning()) {
        auto action = attemptAction(this, [this] { return m_connection.routingConfig(); });
        auto outcome = co_await std::move(action);
        if (outcome.failure) logModeFailure(outcome.failure);
        if (outcome.gone || !isLive()) co_return;
        // Folds two levels of optional into one: a failed request and a request that returned no
        // configuration both end up as no config.
        const std::optional<json> config = std::move(outcome.value).value_or(std::nullopt);
        if (config && config->is_object()) {
            if (std::optional<RoutingModes> read = readRoutingModes(*config)) {
                m_mode = std::move(read->mode);
                m_modeList = std::move(read->list);
                emit changed();
                co_return;
            }
        }
    }
    if (!isLive()) co_return;
    setModeFallback(stored);
    emit changed();
}

void SettingsPageState::refreshClashMode() { platform::spawn(loadClashMode(), QStringLiteral("settings routing mode")); }

QCoro::Task<void> SettingsPageState::setClashMode(QString mode) {
    // Choosing the current mode again does nothing. While no mode is known, any choice goes
    // through.
    if (m_modeBusy || (m_mode && *m_mode == mode)) co_return;
    QPointer<SettingsPageState> self(this);
    const std::optional<QString> old = m_mode;
    // The choice shows at once, before the controller has answered. Going from "rule" to "global",
    // the picker moves to "global" and returns to "rule" if the change is refused.
    m_mode = mode;
    m_modeBusy = true;
    emit changed();
    // The controller gives the running core the mode and keeps it for every new core.
    auto change = m_connection.setRoutingMode(mode);
    const bool ok = co_await std::move(change);
    if (!self || !isLive()) co_return;
    if (!ok) m_mode = old;
    m_modeBusy = false;
    emit changed();
}

// ---------------------------------------------------------------------------
// More

namespace {

// How a website link goes to the browser: as it is, or, when it carries a sign-in code,
// by way of a private page (a command line would show the code to every local user).
enum class LinkKind { plain, signIn };

// A website link given to the browser: opened, no web address (not opened), or a web
// address that no browser took.
struct WebsiteOpening {
    std::optional<QString> failure;  // why it was not opened
    std::optional<QUrl> unopened;    // the web address no browser took
};

// The result has three forms: both fields empty when the link was opened, failure alone when it is
// not a web address, and both set when no browser took it. A caller must therefore look at
// unopened before it treats failure as the whole story.
WebsiteOpening openWebsiteLink(const QString &link, platform::UrlOpener &browser, LinkKind kind) {
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    if (!platform::UrlOpener::isOpenable(url)) return {translate(TR_KEY("settings.website_not_web")), std::nullopt};
    const bool taken = kind == LinkKind::signIn ? browser.openPrivately(url) : browser.open(url);
    if (!taken) return {translate(TR_KEY("settings.browser_failed")), url};
    return {};
}

} // namespace

void SettingsPageState::showWebsiteAddress(std::optional<QUrl> address) {
    // An unchanged address emits nothing, so a repeated failure with the same link does not make
    // the page update again.
    if (address == m_websiteAddress) return;
    m_websiteAddress = std::move(address);
    emit changed();
}

QCoro::Task<void> SettingsPageState::openWebsite() {
    const QString configured = configOr(QStringLiteral("website_url"), QString());
    if (!configured.isEmpty()) {
        // A configured address needs no request, so this path has no wait and does not use the
        // busy flag. When the browser takes the link, unopened is empty and an address shown
        // earlier is removed.
        const WebsiteOpening opening = openWebsiteLink(configured, m_browser, LinkKind::plain);
        if (opening.failure)
            appLogger().warning(QStringLiteral("[Settings] the configured website could not be opened: ") + *opening.failure);
        // A web address no browser took is shown to copy; anything else is said.
        if (opening.failure && !opening.unopened) emit toastRequested(ToastKind::error, *opening.failure);
        else showWebsiteAddress(opening.unopened);
        co_return;
    }
    if (m_websiteBusy) co_return;
    platform::UrlOpener &browser = m_browser; // outlives the state
    m_websiteBusy = true;
    emit changed();
    auto action = attemptAction(this, [] { return AuthService::quickLoginUrl(); });
    auto outcome = co_await std::move(action);
    // The link carries a sign-in token: it is opened by way of a private page, never logged,
    // never shown and never put on a command line.
    WebsiteOpening opening;
    // Comes before the check for a closed page and uses only locals, so a link that arrives late
    // can still be opened. Moving a member access above that check would break this.
    if (outcome.value && *outcome.value) opening = openWebsiteLink(**outcome.value, browser, LinkKind::signIn);
    if (opening.failure)
        appLogger().warning(QStringLiteral("[Settings] the panel's website link was not opened: ") + *opening.failure);
    if (outcome.gone || !isLive()) co_return;
    // The order of the branches matters: an address no browser took has failure set as well, and
    // must reach the unopened branch first to be shown for copying instead of only reported.
    if (outcome.failure) {
        appLogger().debug(QStringLiteral("Failed to fetch website URL: ") + platform::describeException(outcome.failure));
        toastActionFailure(this, outcome.failure, QStringLiteral("settings.open_failed"));
    } else if (opening.unopened) {
        // The site to copy is the link without its query and fragment, which carry the
        // sign-in code, and without any user part.
        m_websiteAddress = opening.unopened->adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    } else if (opening.failure) {
        emit toastRequested(ToastKind::error, *opening.failure);
    } else if (outcome.value && *outcome.value) {
        m_websiteAddress.reset();
    }
    // One signal covers both the released button and the new address, which is why the branches
    // above set m_websiteAddress directly.
    m_websiteBusy = false;
    emit changed();
}

void SettingsPageState::copyWebsiteAddress() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!m_websiteAddress || !clipboard) return;
    // The encoded form keeps the text valid when pasted elsewhere: a space in the path is copied
    // as %20.
    clipboard->setText(m_websiteAddress->toString(QUrl::FullyEncoded));
    emit toastRequested(ToastKind::success, translate(TR_KEY("settings.website_address_copied")));
}

void SettingsPageState::openWebsiteAddress() {
    if (!m_websiteAddress) return;
    // Plain open() is enough, because a panel link was stripped of its sign-in code before it was
    // stored. If no browser takes it, the address stays on the page so that it can still be
    // copied.
    if (!m_browser.open(*m_websiteAddress)) {
        emit toastRequested(ToastKind::error, translate(TR_KEY("settings.browser_failed")));
        return;
    }
    showWebsiteAddress(std::nullopt);
}

QCoro::Task<void> SettingsPageState::checkUpdate(std::function<QCoro::Task<void>()> check) {
    if (m_updateBusy) co_return;
    m_updateBusy = true;
    emit changed();
    // Taking check by reference works because the parameter lives in this coroutine's frame, which
    // lasts through the wait below.
    auto action = attemptAction(this, [&check] { return check(); });
    auto outcome = co_await std::move(action);
    // A failure goes to the log only; this function shows the user no message of its own.
    if (outcome.failure)
        appLogger().debug(QStringLiteral("[Settings] update check failed: ") + platform::describeException(outcome.failure));
    if (outcome.gone || !isLive()) co_return;
    m_updateBusy = false;
    emit changed();
}

QCoro::Task<void> SettingsPageState::openSupport(QObject *context) {
    // The context belongs to the caller and can be destroyed during the request, apart from this
    // state, so it is followed by a guarded pointer and checked after the wait.
    QPointer<QObject> where(context);
    // Without the subscription the chat opens all the same.
    auto action = attemptAction(this, [] { return AccountService::fetchSubscribe(); });
    auto outcome = co_await std::move(action);
    if (outcome.gone || !isLive() || !where) co_return;
    std::shared_ptr<const SubscribeData> data;
    // data stays null when the request failed or brought no subscription, and the chat is opened
    // with that.
    if (outcome.value && *outcome.value) data = std::make_shared<const SubscribeData>(std::move(**outcome.value));
    auto open = CrispHelper::open(where, data, m_browser);
    co_await std::move(open);
}

void SettingsPageState::tapVersionFooter() {
    // Once unlocked, further taps stop here, so the toast appears a single time. The unlock lives
    // only in this object's memory, and the taps need not follow each other quickly.
    if (m_debugUnlocked) return;
    ++m_versionTaps;
    if (m_versionTaps >= kDebugUnlockTaps) {
        m_debugUnlocked = true;
        emit toastRequested(ToastKind::info, translate(QStringLiteral("settings.debug_log_unlocked")));
    }
    emit changed();
}

// ---------------------------------------------------------------------------
// Logout

QCoro::Task<void> SettingsPageState::handleLogout() {
    // Nothing here lowers the flag again, so one state runs the logout once.
    if (m_loggingOut) co_return;
    QPointer<SettingsPageState> self(this);
    m_loggingOut = true;
    // Each step on its own: a system proxy that cannot be cleared must not leave the
    // core running or the session signed in.
    auto guarded = [](const QString &step, std::function<QCoro::Task<void>()> run) -> QCoro::Task<void> {
        // The call to run() is inside the try too, so a step that throws before it returns its
        // task is also logged and the next one still runs.
        try {
            auto task = run();
            co_await std::move(task);
        } catch (...) {
            appLogger().error(QStringLiteral("[Settings] logout: %1 failed: %2")
                                  .arg(step, platform::describeException(std::current_exception())));
        }
    };
    // The steps run one after another in this order; the proxy is cleared first so that the system
    // does not keep sending traffic to a core that has stopped. They capture the connection and
    // not this, so the remaining steps go on even if the page is destroyed midway.
    const std::vector<std::pair<QString, std::function<QCoro::Task<void>()>>> steps{
        {QStringLiteral("clearing the system proxy"), [c = &m_connection] { return c->clearSystemProxy(); }},
        {QStringLiteral("stopping the core"), [c = &m_connection] { return c->stopCore(); }},
        {QStringLiteral("resetting the support chat"), [] { return CrispHelper::reset(); }},
        {QStringLiteral("signing out"), [] { return logout(); }},
    };
    for (const auto &[step, run] : steps) {
        auto task = guarded(step, run);
        co_await std::move(task);
    }
    // Reached after failed steps as well, so loggedOut() means that every step was tried, not that
    // each one succeeded.
    if (!self || !isLive()) co_return;
    emit loggedOut();
}
