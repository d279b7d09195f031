#include "screens/dash/settings/settings_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/page_scroll.h"
#include "components/app_switch.h"
#include "components/icons.h"
#include "components/mode_picker.h"
#include "components/pressable.h"
#include "components/settings_tiles.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/proxy_settings_page.h"
#include "screens/dash/settings/settings_dialogs.h"
#include "screens/dash/settings/settings_entries.h"
#include "screens/dash/settings/settings_pickers.h"
#include "services/theme_prefs.h"
#include "services/update_checker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel *sectionLabel(const QString &key) {
    auto *l = new QLabel(translate(key));
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setContentsMargins(6, 12, 0, 2);
    const AppTheme &t = AppTheme::current();
    l->setStyleSheet(QStringLiteral("color:%1;").arg((t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface).name()));
    return l;
}

// A card of rows separated by thin dividers.
AppCard *cardOf(const std::vector<QWidget *> &rows) {
    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto *line = new QWidget;
            line->setFixedHeight(1);
            QColor c = AppTheme::current().outline;
            c.setAlphaF(0.25f);
            line->setStyleSheet(QStringLiteral("background:%1;").arg(c.name(QColor::HexArgb)));
            v->addWidget(line);
        }
        v->addWidget(rows[i]);
    }
    return new AppCard(body, QMargins(0, 4, 0, 4));
}

QIcon rowIcon(icons::Icon icon) { return icons::make(icon, AppTheme::current().primary, 20); }

// A row with a title at the left and `trailing` at the right.
QWidget *labelledRow(const QString &title, QWidget *trailing) {
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(16, 10, 16, 10);
    auto *l = new QLabel(title);
    l->setTextFormat(Qt::PlainText);
    h->addWidget(l, 1);
    h->addWidget(trailing);
    return w;
}

} // namespace

SettingsPage::SettingsPage(SettingsEngineOps engine, QWidget *parent)
    : QWidget(parent), m_state(new SettingsPageState(std::move(engine), this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget;
    outer->addWidget(pageScrollArea(m_content, this));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(20, 24, 20, 110);
    m_column->setSpacing(6);

    connect(m_state, &SettingsPageState::changed, this, &SettingsPage::refresh);
    connect(m_state, &SettingsPageState::toastRequested, this, [this](ToastKind kind, const QString &text) { showToast(this, kind, text); });
    connect(m_state, &SettingsPageState::loggedOut, this, [this] { showLoginAfterLogout(this); });
    // Theme and language changes rebuild the rows with the new colours and texts.
    connect(&ThemePrefs::themeNotifier(), &ThemeNotifier::changed, this, [this] { build(); });
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, [this] { build(); });
    build();
    m_state->initState();
}

SettingsPage::~SettingsPage() { m_state->dispose(); }

void SettingsPage::build() {
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    m_rows.clear();
    m_renewal = nullptr;
    m_balanceValue = nullptr;
    m_debugRow = nullptr;

    auto *title = new QLabel(translate(QStringLiteral("settings.title")));
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.8);
    tf.setBold(true);
    title->setFont(tf);
    m_column->addWidget(title);
    auto *subtitle = new QLabel(translate(QStringLiteral("settings.subtitle")));
    m_column->addWidget(subtitle);

    // Account.
    m_column->addWidget(sectionLabel(QStringLiteral("settings.account_info")));
    m_column->addWidget(buildAccountCard());
    m_note = new QLabel;
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setContentsMargins(6, 0, 6, 0);
    m_column->addWidget(m_note);

    // Appearance.
    m_column->addWidget(sectionLabel(QStringLiteral("settings.appearance")));
    const AppTheme &scheme = AppTheme::current();
    m_themePicker = buildThemePicker(scheme);
    std::vector<QWidget *> appearance{labelledRow(translate(QStringLiteral("settings.theme_mode")), m_themePicker)};
    if (m_state->showLanguage()) {
        appearance.push_back(new SettingsActionTile(QIcon(), translate(QStringLiteral("settings.language")), scheme,
                                                    [this] { SettingsEntries::open(SettingsEntry::language, this, m_state); }));
    }
    m_column->addWidget(cardOf(appearance));

    // Routing.
    m_column->addWidget(sectionLabel(QStringLiteral("settings.proxy_preference")));
    QPointer<SettingsPageState> state(m_state);
    m_modePicker = buildModePicker(m_state->mode(), scheme.dark, m_state->pickerModes(), m_state->modeBusy(),
                                   [state](const QString &mode) {
                                       if (state) platform::spawn(state->setClashMode(mode), QStringLiteral("routing mode"));
                                   },
                                   scheme);
    std::vector<QWidget *> routing{labelledRow(translate(QStringLiteral("settings.routing_rules")), m_modePicker)};
    routing.push_back(new SettingsActionTile(rowIcon(icons::Icon::routeFork), translate(QStringLiteral("settings.advanced")), scheme,
                                             [this, state] {
                                                 auto *page = new ProxySettingsPage([state] {
                                                     if (state) state->refreshClashMode();
                                                 });
                                                 if (auto *nav = platform::Navigator::of(this)) nav->push(page);
                                                 else delete page;
                                             }));
    m_column->addWidget(cardOf(routing));

    // More.
    m_column->addWidget(sectionLabel(QStringLiteral("settings.more_info")));
    std::vector<QWidget *> more;
    m_websiteRow = new SettingsActionTile(rowIcon(icons::Icon::globe), translate(QStringLiteral("settings.official_website")), scheme,
                                          [state] { if (state) platform::spawn(state->openWebsite(), QStringLiteral("website")); });
    more.push_back(m_websiteRow);
    if (m_state->showSupport()) {
        more.push_back(new SettingsActionTile(rowIcon(icons::Icon::info), translate(QStringLiteral("settings.support")), scheme,
                                              [this, state] { if (state) platform::spawn(state->openSupport(this), QStringLiteral("support")); }));
    }
    m_updateRow = new SettingsActionTile(rowIcon(icons::Icon::chevronDown), translate(QStringLiteral("settings.check_update")), scheme,
                                         [this, state] {
                                             QPointer<QWidget> self(this);
                                             if (state)
                                                 platform::spawn(state->checkUpdate([self]() -> QCoro::Task<void> {
                                                     if (self) co_await UpdateChecker::manualCheck(self);
                                                 }), QStringLiteral("update check"));
                                         });
    more.push_back(m_updateRow);
    if (SettingsEntries::available(SettingsEntry::logViewer)) {
        m_debugRow = new SettingsActionTile(rowIcon(icons::Icon::info), translate(QStringLiteral("settings.debug_log")), scheme,
                                            [this] { SettingsEntries::open(SettingsEntry::logViewer, this, m_state); });
        more.push_back(m_debugRow);
    }
    for (QWidget *w : more) m_rows.push_back(w);
    m_column->addWidget(cardOf(more));

    // Logout.
    auto *logoutText = new QLabel(translate(QStringLiteral("auth.logout")));
    logoutText->setAlignment(Qt::AlignCenter);
    logoutText->setContentsMargins(0, 14, 0, 14);
    logoutText->setStyleSheet(QStringLiteral("color:%1;").arg(scheme.error.name()));
    auto *logout = new Pressable(logoutText, [this] { confirmLogout(); });
    m_column->addSpacing(12);
    m_column->addWidget(new AppCard(logout, QMargins(0, 0, 0, 0)));

    // Footer.
    m_footer = new QLabel;
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setTextFormat(Qt::PlainText);
    QFont ff = m_footer->font();
    ff.setPointSizeF(ff.pointSizeF() * 0.8);
    m_footer->setFont(ff);
    m_footer->setStyleSheet(QStringLiteral("color:%1;").arg((scheme.onSurfaceMuted.isValid() ? scheme.onSurfaceMuted : scheme.onSurface).name()));
    m_column->addWidget(new Pressable(m_footer, [state] { if (state) state->tapVersionFooter(); }));
    m_column->addStretch(1);
    refresh();
}

QWidget *SettingsPage::buildAccountCard() {
    const AppTheme &scheme = AppTheme::current();
    std::vector<QWidget *> rows;
    QPointer<SettingsPageState> state(m_state);
    auto action = [&](const char *key, SettingsEntry entry) {
        auto *tile = new SettingsActionTile(rowIcon(icons::Icon::info), translate(QString::fromLatin1(key)), scheme,
                                            [this, entry] { SettingsEntries::open(entry, this, m_state); });
        rows.push_back(tile);
    };
    for (SettingsPageState::AccountRow row : m_state->accountRows()) {
        using R = SettingsPageState::AccountRow;
        switch (row) {
        case R::email:
            m_emailRow = new SettingsInfoTile(rowIcon(icons::Icon::personAdd), translate(QStringLiteral("auth.email")), QString(), scheme);
            rows.push_back(m_emailRow);
            break;
        case R::balance: rows.push_back(buildBalanceRow()); break;
        case R::redeem: action("redeem.title", SettingsEntry::giftCard); break;
        case R::autoRenewal: rows.push_back(buildAutoRenewalRow()); break;
        case R::orders: action("settings.my_orders", SettingsEntry::orders); break;
        case R::trafficLog: action("settings.traffic_log", SettingsEntry::trafficLog); break;
        case R::tickets: action("settings.my_tickets", SettingsEntry::tickets); break;
        case R::invite: action("settings.invite", SettingsEntry::invite); break;
        case R::changePassword: action("settings.change_password", SettingsEntry::changePassword); break;
        case R::sessions: action("sessions.title", SettingsEntry::sessions); break;
        }
    }
    for (QWidget *w : rows) m_rows.push_back(w);
    return cardOf(rows);
}

QWidget *SettingsPage::buildBalanceRow() {
    const AppTheme &scheme = AppTheme::current();
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("balanceRow"));
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(16, 12, 16, 12);
    h->setSpacing(12);
    auto *title = new QLabel(translate(QStringLiteral("settings.balance")));
    title->setObjectName(QStringLiteral("rowTitle"));
    h->addWidget(title);
    h->addStretch(1);
    m_balanceValue = new QLabel;
    m_balanceValue->setTextFormat(Qt::PlainText);
    m_balanceValue->setStyleSheet(QStringLiteral("color:%1;").arg((scheme.onSurfaceMuted.isValid() ? scheme.onSurfaceMuted : scheme.onSurface).name()));
    h->addWidget(m_balanceValue);
    if (m_state->balanceHasDeposit()) {
        auto *deposit = new QPushButton(translate(QStringLiteral("deposit.action")));
        deposit->setProperty("kind", "filled");
        connect(deposit, &QPushButton::clicked, this, [this] { SettingsEntries::open(SettingsEntry::deposit, this, m_state); });
        h->addWidget(deposit);
    }
    return w;
}

QWidget *SettingsPage::buildAutoRenewalRow() {
    QPointer<SettingsPageState> state(m_state);
    m_renewal = new AppSwitch([state] {
        if (state && state->autoRenewal())
            platform::spawn(state->setAutoRenewal(!*state->autoRenewal()), QStringLiteral("auto renewal"));
    });
    auto *row = labelledRow(translate(QStringLiteral("settings.auto_renewal")), m_renewal);
    row->findChild<QLabel *>()->setObjectName(QStringLiteral("rowTitle"));
    return row;
}

void SettingsPage::refresh() {
    if (m_emailRow) m_emailRow->setValue(m_state->emailText());
    if (m_balanceValue) m_balanceValue->setText(m_state->balanceText());
    if (m_renewal)
        m_renewal->set(m_state->autoRenewal().value_or(false), m_state->autoRenewal().has_value() && !m_state->autoRenewalBusy(),
                       m_state->autoRenewalBusy());
    const QString note = m_state->accountNote();
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
    m_modePicker->setState(m_state->mode(), m_state->pickerModes(), m_state->modeBusy());
    m_websiteRow->setLoading(m_state->websiteBusy());
    m_updateRow->setLoading(m_state->updateBusy());
    if (m_debugRow) m_debugRow->setVisible(m_state->showDebugLog());
    m_footer->setText(m_state->footerText());
    if (auto *p = qobject_cast<Pressable *>(m_footer->parentWidget())) {
        p->setVisible(!m_state->footerText().isEmpty());
        p->setTapEnabled(!m_state->debugUnlocked());
    }
}

QStringList SettingsPage::visibleRowTitles() const {
    QStringList out;
    for (QWidget *w : m_rows) {
        if (w->isHidden()) continue;
        if (auto *a = qobject_cast<SettingsActionTile *>(w)) out << a->title();
        else if (auto *i = qobject_cast<SettingsInfoTile *>(w)) out << i->title();
        else if (auto *l = w->findChild<QLabel *>(QStringLiteral("rowTitle"))) out << l->text();
    }
    return out;
}

void SettingsPage::confirmLogout() { platform::spawn(showLogoutSheet(this, m_state), QStringLiteral("logout sheet")); }
