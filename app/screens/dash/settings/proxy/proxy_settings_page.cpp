/*
 * Builds the advanced settings page once in the constructor and afterwards redraws it from the
 * page's state object. Taps and switches on the LAN, login-item, helper and rule-set rows start
 * coroutines on that state. Their results come back through its changed signal, which runs
 * refresh(), and through toastRequested. The widgets keep no settings of their own, so a value
 * shown here is a copy of the state's. The state is a child of the page and is told to stop in the
 * destructor, while callbacks that may run later hold it through a QPointer.
 */
#include "screens/dash/settings/proxy/proxy_settings_page.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/page_top_bar.h"
#include "components/app_card.h"
#include "components/app_switch.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/pressable.h"
#include "components/pull_refresh.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/settings_entries.h"
#include "services/desktop_host.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The muted colour is written into the style sheet as text when the label is built.
QLabel *section(const QString &key) {
    auto *l = new QLabel(translate(key));
    l->setContentsMargins(6, 12, 0, 2);
    l->setStyleSheet(QStringLiteral("color:%1; font-size:12px; font-weight:600;").arg(AppTheme::current().mutedText().name()));
    return l;
}

// A row: title of size 14 with a one-line description of size 11 under it, and the
// right-hand part.
QWidget *row(const QString &titleKey, QLabel *description, QWidget *trailing) {
    // Callers pass bare labels and give up ownership: adding them to a layout installed on `w`
    // makes them its children. `trailing` may be null, which leaves the texts the full width.
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(16, 12, 16, 12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(translate(titleKey));
    title->setStyleSheet(QStringLiteral("font-size:14px;"));
    title->setWordWrap(true);
    texts->addWidget(title);
    // The description is styled here, so a label that changes its sheet later, as the helper's
    // status does, must repeat the font size.
    description->setStyleSheet(QStringLiteral("font-size:11px; color:%1;").arg(AppTheme::current().mutedText().name()));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    texts->addWidget(description);
    // Stretch 1 gives the spare width to the texts, and the right-hand part keeps its own width.
    h->addLayout(texts, 1);
    if (trailing) h->addWidget(trailing);
    return w;
}

// Left unstyled because row() sets the font, colour and wrapping of its description.
QLabel *text(const QString &key) { return new QLabel(translate(key)); }

// No side margins here, since row() already insets its content by 16 pixels.
QWidget *cardOf(QWidget *content) { return new AppCard(content, QMargins(0, 2, 0, 2)); }

// The page's refresh (the state is taken by value: the page may go while it runs).
QCoro::Task<bool> pullRefresh(QPointer<ProxySettingsState> state) {
    // Tested once, before the start; from then on the state's refresh() watches for its own
    // deletion.
    if (state) {
        auto refresh = state->refresh();
        co_await std::move(refresh);
    }
    // True in every case, even when the state was already gone, so it says nothing about whether
    // the loads worked.
    co_return true;
}

// Puts several widgets where row() takes one. A hidden widget takes no room in a Qt layout, so
// refresh() can swap a spinner for a label or button by visibility alone.
QWidget *trailingBox(std::initializer_list<QWidget *> parts) {
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    for (QWidget *p : parts) h->addWidget(p);
    return w;
}

} // namespace

// Delegates to the constructor below with the application's shared connection and desktop host.
ProxySettingsPage::ProxySettingsPage(std::function<void()> onRefresh, QWidget *parent)
    : ProxySettingsPage(ConnectionController::instance(), DesktopHost::instance(), std::move(onRefresh), parent) {}

// The state is made first and parented to the page, so `m_state` stays valid for the page's whole
// life, including the destructor's body.
ProxySettingsPage::ProxySettingsPage(ConnectionController &connection, AppHost &host, std::function<void()> onRefresh,
                                     QWidget *parent)
    : QWidget(parent), m_state(new ProxySettingsState(connection, host, std::move(onRefresh), this)) {
    // The property is there for style-sheet selectors to match. A QWidget subclass does not paint
    // a style-sheet background by itself, which is why the attribute follows.
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Top bar.
    const PageTopBar bar = pageTopBar(translate(QStringLiteral("settings.advanced")));
    // The navigator is looked up at the click, because the page need not be inside one while it is
    // being built. Without one the button does nothing.
    connect(bar.back, &QPushButton::clicked, this, [this] {
        if (auto *nav = platform::Navigator::of(this)) nav->pop();
    });
    outer->addLayout(bar.layout);

    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(20, 8, 20, 24);
    col->setSpacing(6);
    // Copied into the callbacks below; it turns null when the state is deleted, and each callback
    // tests it before use.
    QPointer<ProxySettingsState> state(m_state);
    // Pulling runs the page's refresh (and with it the settings tab's reload).
    m_pull = new PullToRefresh(content, [state] { return pullRefresh(state); }, this);
    outer->addWidget(m_pull, 1);

    // Proxy port.
    col->addWidget(section(QStringLiteral("settings.proxy_port")));
    m_address = new QLabel;
    m_address->setTextFormat(Qt::PlainText);
    m_address->setStyleSheet(QStringLiteral("font-family:monospace; font-size:13px;"));
    m_address->setToolTip(translate(QStringLiteral("settings.mixed_port")));
    m_copyIcon = new QLabel;
    // The tap leads to copyAddress(); refresh() switches tapping off while no core runs.
    m_addressRow = new Pressable(row(QStringLiteral("settings.mixed_port"), text(QStringLiteral("settings.mixed_port_desc")),
                                     trailingBox({m_address, m_copyIcon})),
                                 [this] { copyAddress(); });
    // Asks for the opposite of the state's value, not of what the switch shows. With sharing off a
    // tap calls setAllowLan(true), and the changed signal that follows moves the switch.
    m_lan = new AppSwitch([state] {
        if (state) platform::spawn(state->setAllowLan(!state->allowLan()), QStringLiteral("LAN sharing"));
    });
    auto *portBody = new QWidget;
    auto *portCol = new QVBoxLayout(portBody);
    portCol->setContentsMargins(0, 0, 0, 0);
    portCol->addWidget(m_addressRow);
    portCol->addWidget(row(QStringLiteral("settings.allow_lan_connection"), text(QStringLiteral("settings.allow_lan_desc")), m_lan));
    col->addWidget(cardOf(portBody));

    // Start-up.
    col->addWidget(section(QStringLiteral("settings.startup_section")));
    // The login-item setting is empty until it has been read, and a tap does nothing until then.
    m_launch = new AppSwitch([state] {
        if (state && state->launchAtLogin())
            platform::spawn(state->setLaunchAtLogin(!*state->launchAtLogin()), QStringLiteral("launch at login"));
    });
    col->addWidget(cardOf(row(QStringLiteral("settings.launch_at_login"), text(QStringLiteral("settings.launch_at_login_desc")), m_launch)));

    // Helper.
    col->addWidget(section(QStringLiteral("settings.system_service")));
    m_helperStatus = new QLabel;
    m_helperLabel = new QLabel;
    m_helperButton = new QPushButton;
    m_helperSpinner = new ActivitySpinner(AppTheme::current().primary, 18);
    // One button has three meanings, chosen at the click from the same fields that refresh() uses
    // for its text. An installed helper with a current core is removed after a confirmation; a
    // missing helper, or an installed one with an outdated core, goes to installService().
    connect(m_helperButton, &QPushButton::clicked, this, [this] {
        if (m_state->helperInstalled() == true && !m_state->coreOutdated()) confirmUninstall();
        else platform::spawn(m_state->installService(), QStringLiteral("helper install"));
    });
    col->addWidget(cardOf(row(QStringLiteral("settings.service_status"), m_helperStatus,
                              trailingBox({m_helperLabel, m_helperButton, m_helperSpinner}))));

    // Chained proxies and routing rules: shown once their pages exist.
    if (SettingsEntries::available(SettingsEntry::chainProxy)) {
        // When the entry is not available `m_chainCount` stays null, and refresh() skips it.
        col->addWidget(section(QStringLiteral("chain.title")));
        m_chainCount = new QLabel;
        col->addWidget(cardOf(new Pressable(row(QStringLiteral("chain.title"), text(QStringLiteral("chain.entry_desc")), m_chainCount), [this] {
            SettingsEntries::open(SettingsEntry::chainProxy, this, nullptr);
            // The state is not told of edits made on the opened page, so the flag makes
            // showEvent() read the counts again.
            m_countsOnReturn = true;
        })));
    }
    if (SettingsEntries::available(SettingsEntry::routingRules)) {
        col->addWidget(section(QStringLiteral("routing.title")));
        m_ruleCount = new QLabel;
        col->addWidget(cardOf(new Pressable(row(QStringLiteral("routing.title"), text(QStringLiteral("routing.entry_desc")), m_ruleCount), [this] {
            SettingsEntries::open(SettingsEntry::routingRules, this, nullptr);
            // Same flag as for the chained proxies: a return from either page reloads both counts.
            m_countsOnReturn = true;
        })));
    }

    // Rule sets.
    col->addWidget(section(QStringLiteral("ruleset.title")));
    m_ruleSetDate = new QLabel;
    m_ruleSetSpinner = new ActivitySpinner(AppTheme::current().primary, 16);
    m_ruleSetRow = new Pressable(row(QStringLiteral("ruleset.update"), text(QStringLiteral("ruleset.desc")),
                                     trailingBox({m_ruleSetDate, m_ruleSetSpinner})),
                                 [state] {
                                     if (state) platform::spawn(state->updateRuleSets(), QStringLiteral("rule-set update"));
                                 });
    col->addWidget(cardOf(m_ruleSetRow));
    // Takes up the leftover height, so the cards stay together at the top.
    col->addStretch(1);

    // Connected before initState(), whose first load emits changed before it returns. The
    // refresh() in between draws the starting values, with the helper's row still waiting.
    connect(m_state, &ProxySettingsState::changed, this, &ProxySettingsPage::refresh);
    connect(m_state, &ProxySettingsState::toastRequested, this, [this](ToastKind kind, const QString &message) { showToast(this, kind, message); });
    refresh();
    m_state->initState();
}

void ProxySettingsPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Back from the routing-rule or chained-proxy page: count what it left enabled.
    if (!m_countsOnReturn) return;
    // Cleared first, so showing the page again without opening an entry loads nothing. The first
    // show loads nothing here either, as initState() has already started both counts.
    m_countsOnReturn = false;
    platform::spawn(m_state->loadRuleCount(), QStringLiteral("advanced settings"));
    platform::spawn(m_state->loadChainCount(), QStringLiteral("advanced settings"));
}

// Runs while the state still exists, since child objects are deleted after this body. A coroutine
// that resumes later finds the state disposed of or gone and leaves the page alone.
ProxySettingsPage::~ProxySettingsPage() { m_state->dispose(); }

void ProxySettingsPage::copyAddress() {
    // Tested here as well as on the row, because this method is public and can be called without a
    // tap.
    if (!m_state->coreRunning()) return;
    // Read once, so the clipboard and the toast carry the same text.
    const QString address = m_state->mixedAddress();
    QApplication::clipboard()->setText(address);
    AppToast::success(this, translate(QStringLiteral("settings.copied_addr"), {address}));
}

void ProxySettingsPage::confirmUninstall() {
    QPointer<ProxySettingsState> state(m_state);
    auto *title = new QLabel(translate(QStringLiteral("settings.service_uninstall")));
    title->setStyleSheet(QStringLiteral("font-weight:700; font-size:16px;"));
    auto *body = new QLabel(translate(QStringLiteral("settings.service_uninstall_confirm")));
    body->setWordWrap(true);
    auto *confirm = new QPushButton(translate(QStringLiteral("settings.service_uninstall")));
    confirm->setProperty("kind", "danger");
    auto *cancel = new QPushButton(translate(QStringLiteral("common.cancel")));
    cancel->setProperty("kind", "outlined");
    auto *sheet = new BottomSheetWrapper({title, body, confirm, cancel}, false);
    // The buttons just close the sheet with an answer; the coroutine below acts on it. The sheet
    // is the context object, so the connections end with it.
    connect(confirm, &QPushButton::clicked, sheet, [sheet] { closeSheet(sheet, true); });
    connect(cancel, &QPushButton::clicked, sheet, [sheet] { closeSheet(sheet, false); });
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would live in the temporary lambda, which is gone once this
    // statement ends, while the sheet is still open.
    platform::spawn([](QWidget *context, BottomSheetWrapper *sheet, QPointer<ProxySettingsState> state) -> QCoro::Task<void> {
        auto open = showAppBottomSheet(context, sheet);
        const nlohmann::json confirmed = co_await std::move(open);
        // Just a JSON true starts the removal; the false from Cancel or a null result does not.
        // The state is tested again because it may have been deleted while the sheet was open.
        if (confirmed == true && state) platform::spawn(state->uninstallService(), QStringLiteral("helper removal"));
    }(this, sheet, state));
}

// Redraws every row whichever field changed. It reads the state and emits nothing on it, so it can
// run as often as changed arrives.
void ProxySettingsPage::refresh() {
    const AppTheme &t = AppTheme::current();
    const ProxySettingsState &s = *m_state;
    m_address->setText(s.coreRunning() ? s.mixedAddress() : translate(QStringLiteral("settings.not_running")));
    // The copy icon beside the address says what a tap does.
    m_copyIcon->setPixmap(icons::make(icons::Icon::copy, t.mutedText(), 16).pixmap(16, 16));
    m_copyIcon->setVisible(s.coreRunning());
    m_addressRow->setTapEnabled(s.coreRunning());
    m_lan->set(s.allowLan(), true);
    // An unread login-item setting is drawn as off, and the second argument stays false until the
    // value is known.
    m_launch->set(s.launchAtLogin().value_or(false), s.launchAtLogin().has_value());

    m_helperStatus->setText(translate(s.helperStatusKey()));
    // setStyleSheet() replaces the whole sheet, so the size given by row() is repeated with the
    // colour.
    m_helperStatus->setStyleSheet(QStringLiteral("font-size:11px; color:%1;").arg(s.coreOutdated() ? t.error.name() : t.mutedText().name()));
    // Waiting covers both a running install or removal and a status not yet learnt. On a new page
    // the value is empty and the spinner shows; once it is read as false, the label and the
    // install button take its place.
    const bool waiting = s.helperBusy() || !s.helperInstalled().has_value();
    m_helperSpinner->setVisible(waiting);
    m_helperLabel->setVisible(!waiting);
    m_helperButton->setVisible(!waiting);
    if (!waiting) {
        // The optional has a value here, since an empty one counts as waiting.
        const bool installed = *s.helperInstalled();
        m_helperLabel->setText(translate(installed ? QStringLiteral("settings.service_installed") : QStringLiteral("settings.service_not_installed")));
        m_helperLabel->setStyleSheet(installed ? QStringLiteral("color:%1;").arg(t.primaryText.name()) : QString());
        // Tested before `installed`, because an outdated core belongs to an installed helper and
        // would otherwise be offered for removal. Update and removal are both disabled in enhanced
        // mode; a first install is not.
        if (s.coreOutdated()) {
            m_helperButton->setText(translate(QStringLiteral("settings.service_update")));
            m_helperButton->setProperty("kind", "filled");
            // The same button is reused, so the red left by the uninstall look has to be cleared.
            m_helperButton->setStyleSheet(QString());
            m_helperButton->setEnabled(!s.tunMode());
        } else if (installed) {
            m_helperButton->setText(translate(QStringLiteral("settings.service_uninstall")));
            m_helperButton->setProperty("kind", "outlined");
            m_helperButton->setStyleSheet(QStringLiteral("color:%1; border-color:%1;").arg(t.error.name()));
            m_helperButton->setEnabled(!s.tunMode());
        } else {
            m_helperButton->setText(translate(QStringLiteral("settings.service_install")));
            m_helperButton->setProperty("kind", "filled");
            m_helperButton->setStyleSheet(QString());
            m_helperButton->setEnabled(true);
        }
        // Qt does not apply property selectors again when a dynamic property changes; without this
        // pair the button would keep the look of its former "kind".
        m_helperButton->style()->unpolish(m_helperButton);
        m_helperButton->style()->polish(m_helperButton);
    }
    if (m_chainCount) {
        // With 3 enabled proxies the count's text stands before the arrow; with 0 the arrow stands
        // alone.
        m_chainCount->setText(s.chainCount() > 0 ? translate(QStringLiteral("chain.count"), {QString::number(s.chainCount())}) + QStringLiteral("  ›") : QStringLiteral("›"));
    }
    if (m_ruleCount) {
        m_ruleCount->setText(s.ruleCount() > 0 ? translate(QStringLiteral("routing.rule_count"), {QString::number(s.ruleCount())}) + QStringLiteral("  ›") : QStringLiteral("›"));
    }
    m_ruleSetSpinner->setVisible(s.ruleSetUpdating());
    m_ruleSetDate->setVisible(!s.ruleSetUpdating());
    // A failure takes the place of the date even when a date is known; the names of the sets go
    // into the tooltip.
    if (!s.ruleSetFailure().isEmpty()) {
        m_ruleSetDate->setText(translate(QStringLiteral("ruleset.row_failed")) + QStringLiteral("  ↻"));
        m_ruleSetDate->setToolTip(s.ruleSetFailure());
        m_ruleSetDate->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppTheme::current().error)));
    } else {
        m_ruleSetDate->setText(s.ruleSetDate() ? translate(QStringLiteral("ruleset.date"), {ProxySettingsState::fmtDate(*s.ruleSetDate())}) + QStringLiteral("  ↻")
                                               : QStringLiteral("↻"));
        // Tooltip and colour are reset, as the label may still carry those of an earlier failure.
        m_ruleSetDate->setToolTip(QString());
        m_ruleSetDate->setStyleSheet(QString());
    }
    m_ruleSetRow->setTapEnabled(!s.ruleSetUpdating());
}
