/*
 * Shows the settings tab as one pull-to-refresh column of cards drawn from a SettingsPageState.
 * build() creates the widgets once and records labels, icons, tiles and dividers in lists, so that
 * later updates change them in place. Updates form a chain: restyle() sets the colours and ends in
 * retranslate(), which sets the texts and ends in refresh(), which copies the state's values. A
 * theme change enters at the first, a language change at the second and the state's changed signal
 * at the third. Taps go to the state, to a SettingsEntries opener or to a pushed page.
 */
#include "screens/dash/settings/settings_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/app_switch.h"
#include "components/language_choices.h"
#include "components/locale_flag.h"
#include "components/mode_picker.h"
#include "components/payment_address_box.h"
#include "components/pressable.h"
#include "components/pull_refresh.h"
#include "components/settings_tiles.h"
#include "components/title_control_row.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/proxy/proxy_settings_page.h"
#include "screens/dash/settings/settings_dialogs.h"
#include "screens/dash/settings/settings_entries.h"
#include "screens/dash/settings/settings_pickers.h"
#include "services/desktop_host.h"
#include "services/payment_return.h"
#include "services/update_checker.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A theme may leave its muted colour unset; the normal text colour stands in for it then.
QColor mutedOf(const AppTheme &t) { return t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface; }

// The current primary colour is drawn into the icon, so a theme change needs a new icon; restyle()
// makes them.
QIcon rowIcon(icons::Icon icon) { return icons::make(icon, AppTheme::current().primary, 20); }

// The colour is written with its alpha, which the default name() would drop: an outline of #808080
// at 0.25 becomes #40808080.
QString dividerCss() {
    QColor c = AppTheme::current().outline;
    c.setAlphaF(0.25f);
    return QStringLiteral("background:%1;").arg(c.name(QColor::HexArgb));
}

// Pull to refresh: the user info and the routing mode together.
QCoro::Task<bool> pullRefresh(QPointer<SettingsPageState> state) {
    // The guarded pointer is a by-value parameter, so the coroutine keeps its own copy. The state
    // is checked once at the start and isn't touched after the wait.
    if (!state) co_return false;
    auto both = state->refresh();
    co_return co_await std::move(both);
}

} // namespace

// The other constructor builds the whole page first, so build() picks its rows from what the state
// answers before initState(). By the time initState() runs, the signals are connected and its
// changes reach widgets that exist. Only a state made here is marked as owned; with a state passed
// in, initState() and dispose() are left to the caller.
SettingsPage::SettingsPage(ConnectionController &connection, platform::UrlOpener &browser, QWidget *parent)
    : SettingsPage(new SettingsPageState(connection, browser), parent) {
    m_state->setParent(this);
    m_ownsState = true;
    m_state->initState();
}

SettingsPage::SettingsPage(SettingsPageState *pageState, QWidget *parent) : QWidget(parent), m_state(pageState) {
    setProperty("page", true);
    // A QWidget subclass doesn't paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 24, 20, 110);
    m_column->setSpacing(6);
    // Callbacks held by child widgets or running tasks use this guarded pointer, because a state
    // passed in from outside may go before the page does.
    QPointer<SettingsPageState> state(m_state);
    m_pull = new PullToRefresh(content, [state] { return pullRefresh(state); }, this);
    outer->addWidget(m_pull);

    connect(m_state, &SettingsPageState::changed, this, &SettingsPage::refresh);
    connect(m_state, &SettingsPageState::toastRequested, this, [this](ToastKind kind, const QString &text) { showToast(this, kind, text); });
    connect(m_state, &SettingsPageState::loggedOut, this, [this] { showLoginAfterLogout(this); });
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &SettingsPage::retranslate);
    // refresh() uses the note, the mode picker, the website row and others without a null check,
    // so build() has to finish before the state next reports a change.
    build();
}

SettingsPage::~SettingsPage() {
    // An owned state is a child of the page, and children are deleted after this body, so it is
    // still alive here.
    if (m_ownsState) m_state->dispose();
}

// Makes a label that follows the language: retranslate() looks the key up again for each recorded
// label. The list holds raw pointers, so such a label must live as long as the page.
QLabel *SettingsPage::textLabel(const QString &key) {
    auto *l = new QLabel(translate(key));
    l->setTextFormat(Qt::PlainText);
    m_texts.push_back({l, key});
    return l;
}

// The muted colour isn't set here; restyle() gives it to the recorded labels. The size follows the
// default font, so 12 pt becomes 10.2 pt.
QLabel *SettingsPage::sectionLabel(const QString &key) {
    QLabel *l = textLabel(key);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setContentsMargins(6, 12, 0, 2);
    m_sections.push_back(l);
    return l;
}

// Stacks the rows in one card with a one-pixel line before each row but the first: three rows get
// two lines, and a single row gets none. The lines stay uncoloured until restyle().
QWidget *SettingsPage::cardOf(const std::vector<QWidget *> &rows) {
    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto *line = new QWidget;
            line->setFixedHeight(1);
            m_dividers.push_back(line);
            v->addWidget(line);
        }
        v->addWidget(rows[i]);
    }
    return new AppCard(body, QMargins(0, 4, 0, 4));
}

// Makes a row with a control of the page's own at its end, where the tiles bring their own layout.
// The icon label stays empty until restyle() draws it. visibleRowTitles() finds the title by its
// object name, so that name must stay.
QWidget *SettingsPage::labelledRow(icons::Icon icon, const QString &titleKey, QWidget *trailing) {
    auto *iconLabel = new QLabel;
    iconLabel->setFixedSize(22, 22);
    iconLabel->setAlignment(Qt::AlignCenter);
    m_icons.push_back({iconLabel, icon});
    QLabel *title = textLabel(titleKey);
    title->setObjectName(QStringLiteral("rowTitle"));
    m_rowTitles.push_back(title);
    // As the tiles lay out their icon and title, so every title starts at one line.
    return new TitleControlRow(iconLabel, title, trailing);
}

// The icon and title given here are only the first ones. The tile is recorded with its key and
// icon so that restyle() and retranslate() can renew both.
SettingsActionTile *SettingsPage::actionTile(icons::Icon icon, const QString &titleKey, std::function<void()> onTap) {
    auto *tile = new SettingsActionTile(rowIcon(icon), translate(titleKey), AppTheme::current(), std::move(onTap));
    m_tiles.push_back({tile, titleKey, icon});
    return tile;
}

// The value starts empty and is filled by refresh().
SettingsInfoTile *SettingsPage::infoTile(icons::Icon icon, const QString &titleKey) {
    auto *tile = new SettingsInfoTile(rowIcon(icon), translate(titleKey), QString(), AppTheme::current());
    m_tiles.push_back({tile, titleKey, icon});
    return tile;
}

// Must run once: each call would add a second set of widgets to the column and the lists. Rows the
// state doesn't offer are not made, and their pointers are checked before use in the update
// methods.
void SettingsPage::build() {
    auto *title = textLabel(TR_KEY("settings.title"));
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.8);
    tf.setBold(true);
    title->setFont(tf);
    m_column->addWidget(title);
    m_column->addWidget(textLabel(TR_KEY("settings.subtitle")));

    // Account.
    m_column->addWidget(sectionLabel(TR_KEY("settings.account_info")));
    m_column->addWidget(buildAccountCard());
    m_note = new QLabel;
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setContentsMargins(6, 0, 6, 0);
    m_column->addWidget(m_note);

    // Appearance.
    m_column->addWidget(sectionLabel(TR_KEY("settings.appearance")));
    m_themePicker = buildThemePicker(AppTheme::current());
    std::vector<QWidget *> appearance{labelledRow(icons::Icon::palette, TR_KEY("settings.theme_mode"), m_themePicker)};
    // The row, its flag and its name are made together, so retranslate() checks the row alone
    // before using all three.
    if (m_state->showLanguage()) {
        m_languageRow = actionTile(icons::Icon::translate, TR_KEY("settings.language"),
                                   [this] { SettingsEntries::open(SettingsEntry::language, this, m_state); });
        const QString locale = platform::Localization::instance().currentLocale();
        m_languageFlag = new LocaleFlag(locale, 18);
        m_languageName = new QLabel(localeName(locale));
        m_languageName->setTextFormat(Qt::PlainText);
        m_languageRow->addTrailing(m_languageFlag);
        m_languageRow->addTrailing(m_languageName);
        appearance.push_back(m_languageRow);
    }
    m_column->addWidget(cardOf(appearance));

    // Routing.
    m_column->addWidget(sectionLabel(TR_KEY("settings.proxy_preference")));
    QPointer<SettingsPageState> state(m_state);
    // The picker only reports the choice. What it shows afterwards comes from the state, through
    // setState() in refresh().
    m_modePicker = buildModePicker(m_state->mode(), AppTheme::current().dark, m_state->pickerModes(), m_state->modeBusy(),
                                   [state](const QString &mode) {
                                       if (state) platform::spawn(state->setClashMode(mode), QStringLiteral("routing mode"));
                                   },
                                   AppTheme::current());
    std::vector<QWidget *> routing{labelledRow(icons::Icon::routeFork, TR_KEY("settings.routing_rules"), m_modePicker)};
    routing.push_back(actionTile(icons::Icon::shield, TR_KEY("settings.advanced"), [this, state] {
        // The page is made before a navigator is known and has no parent, so it is deleted below
        // when there is none to take it.
        auto *page = new ProxySettingsPage(m_state->connection(), DesktopHost::instance(), [state] {
            if (state) state->refreshClashMode();
        });
        if (auto *nav = platform::Navigator::of(this)) nav->push(page);
        else delete page;
    }));
    m_column->addWidget(cardOf(routing));

    // More.
    m_column->addWidget(sectionLabel(TR_KEY("settings.more_info")));
    std::vector<QWidget *> more;
    m_websiteRow = actionTile(icons::Icon::globe, TR_KEY("settings.official_website"),
                              [state] { if (state) platform::spawn(state->openWebsite(), QStringLiteral("website")); });
    more.push_back(m_websiteRow);
    if (m_state->showSupport()) {
        more.push_back(actionTile(icons::Icon::chat, TR_KEY("settings.support"),
                                  [this, state] { if (state) platform::spawn(state->openSupport(this), QStringLiteral("support")); }));
    }
    m_updateRow = actionTile(icons::Icon::refresh, TR_KEY("settings.check_update"), [this, state] {
        // The check may start or go on after the page is closed, so the page is held by a guarded
        // pointer instead of `this`.
        QPointer<QWidget> self(this);
        if (state)
            platform::spawn(state->checkUpdate([self, browser = &state->browser()]() -> QCoro::Task<void> {
                // The captures live in the lambda object, not in the coroutine's frame. Both are
                // read before the co_await suspends; using them after it would need the lambda to
                // be still alive.
                if (self) co_await UpdateChecker::manualCheck(self, *browser);
            }), QStringLiteral("update check"));
    });
    more.push_back(m_updateRow);
    // This decides whether the row exists at all; refresh() then shows or hides it as the state's
    // showDebugLog() says.
    if (SettingsEntries::available(SettingsEntry::logViewer)) {
        m_debugRow = actionTile(icons::Icon::info, TR_KEY("settings.debug_log"),
                                [this] { SettingsEntries::open(SettingsEntry::logViewer, this, m_state); });
        more.push_back(m_debugRow);
    }
    // The account card has already added its rows, so this list runs in screen order. It leaves
    // out the appearance and routing cards, and visibleRowTitles() doesn't report those.
    for (QWidget *w : more) m_rows.push_back(w);
    m_column->addWidget(cardOf(more));
    // The website's address when no browser took it, as wide as the cards above it.
    m_websiteSlot = new QVBoxLayout;
    m_websiteSlot->setContentsMargins(AppCard::kShadowSpace / 2, 0, AppCard::kShadowSpace / 2, 0);
    m_column->addLayout(m_websiteSlot);

    // Logout.
    m_logoutText = textLabel(TR_KEY("auth.logout"));
    m_logoutText->setAlignment(Qt::AlignCenter);
    m_logoutText->setContentsMargins(0, 14, 0, 14);
    auto *logout = new Pressable(m_logoutText, [this] { confirmLogout(); });
    m_column->addSpacing(12);
    m_column->addWidget(new AppCard(logout, QMargins(0, 0, 0, 0)));

    // Footer.
    m_footer = new QLabel;
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setTextFormat(Qt::PlainText);
    QFont ff = m_footer->font();
    ff.setPointSizeF(ff.pointSizeF() * 0.8);
    m_footer->setFont(ff);
    // refresh() reaches this Pressable through the footer's parentWidget(), so the label has to
    // stay its direct child.
    m_column->addWidget(new Pressable(m_footer, [state] { if (state) state->tapVersionFooter(); }));
    // Takes up the spare height, so the cards stay at the top of a tall window.
    m_column->addStretch(1);
    // The first colours, the row icons and the deposit button's text are set from here; until then
    // they are missing.
    restyle();
    refresh();
}

// The state decides which rows appear and in which order; this method only maps each kind to a
// widget. The pointers of kinds that aren't listed, such as the balance value, stay unset.
QWidget *SettingsPage::buildAccountCard() {
    std::vector<QWidget *> rows;
    // `rows` is captured by reference, which is fine because this lambda is used only inside the
    // method. The tap callback outlives it and therefore copies the entry.
    auto action = [&](icons::Icon icon, const char *key, SettingsEntry entry) {
        rows.push_back(actionTile(icon, QString::fromLatin1(key), [this, entry] { SettingsEntries::open(entry, this, m_state); }));
    };
    for (SettingsPageState::AccountRow row : m_state->accountRows()) {
        using R = SettingsPageState::AccountRow;
        using I = icons::Icon;
        // There is no default case, so a compiler can warn when a new AccountRow has no row here.
        switch (row) {
        case R::email:
            m_emailRow = infoTile(I::mail, TR_KEY("auth.email"));
            rows.push_back(m_emailRow);
            break;
        case R::balance: rows.push_back(buildBalanceRow()); break;
        case R::redeem: action(I::gift, "redeem.title", SettingsEntry::giftCard); break;
        case R::autoRenewal: rows.push_back(buildAutoRenewalRow()); break;
        case R::orders: action(I::receipt, "settings.my_orders", SettingsEntry::orders); break;
        case R::trafficLog: action(I::dataUsage, "settings.traffic_log", SettingsEntry::trafficLog); break;
        case R::tickets: action(I::ticket, "settings.my_tickets", SettingsEntry::tickets); break;
        case R::invite: action(I::card, "settings.invite", SettingsEntry::invite); break;
        case R::changePassword: action(I::lock, "settings.change_password", SettingsEntry::changePassword); break;
        case R::sessions: action(I::devices, "sessions.title", SettingsEntry::sessions); break;
        }
    }
    for (QWidget *w : rows) m_rows.push_back(w);
    return cardOf(rows);
}

// The end of the row is the value alone or, when the state offers deposits, a box with the value
// and a button. The value comes from refresh() and the button's text from retranslate().
QWidget *SettingsPage::buildBalanceRow() {
    m_balanceValue = new QLabel;
    m_balanceValue->setTextFormat(Qt::PlainText);
    QWidget *trailing = m_balanceValue;
    if (m_state->balanceHasDeposit()) {
        trailing = new QWidget;
        auto *h = new QHBoxLayout(trailing);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(m_balanceValue);
        m_deposit = new QPushButton;
        m_deposit->setProperty("kind", "filled");
        connect(m_deposit, &QPushButton::clicked, this, [this] { SettingsEntries::open(SettingsEntry::deposit, this, m_state); });
        h->addWidget(m_deposit);
    }
    QWidget *row = labelledRow(icons::Icon::wallet, TR_KEY("settings.balance"), trailing);
    row->setObjectName(QStringLiteral("balanceRow"));
    return row;
}

QWidget *SettingsPage::buildAutoRenewalRow() {
    QPointer<SettingsPageState> state(m_state);
    m_renewal = new AppSwitch([state] {
        // autoRenewal() is an optional: while it is empty the tap does nothing. The new setting is
        // the opposite of the state's value, not of what the switch shows, so a known true asks
        // for false.
        if (state && state->autoRenewal())
            platform::spawn(state->setAutoRenewal(!*state->autoRenewal()), QStringLiteral("auto renewal"));
    });
    return labelledRow(icons::Icon::refresh, TR_KEY("settings.auto_renewal"), m_renewal);
}

void SettingsPage::retranslate() {
    for (const Text &t : m_texts) t.label->setText(translate(t.key));
    for (const Tile &t : m_tiles) {
        // Tiles are recorded under a common widget type, so each is cast to the kind whose
        // setTitle() it has.
        if (auto *a = qobject_cast<SettingsActionTile *>(t.tile)) a->setTitle(translate(t.key));
        else if (auto *i = qobject_cast<SettingsInfoTile *>(t.tile)) i->setTitle(translate(t.key));
    }
    relabelThemePicker(m_themePicker);
    m_modePicker->relabel();
    if (m_deposit) m_deposit->setText(translate(TR_KEY("deposit.action")));
    if (m_languageRow) {
        const QString locale = platform::Localization::instance().currentLocale();
        m_languageFlag->setLocale(locale);
        m_languageName->setText(localeName(locale));
    }
    // The website's address box is made again, in the new language and theme.
    if (m_websiteBox) {
        // deleteLater() removes the box only once control is back in the event loop, so it is
        // hidden at once to keep it from showing beside the new one. With the pointer cleared,
        // refresh() below starts without a box.
        m_websiteBox->hide();
        m_websiteBox->deleteLater();
        m_websiteBox = nullptr;
    }
    refresh();
}

// The style sheets and pixmaps carry fixed colours and don't follow the theme by themselves, so
// each recorded widget is given new ones. A widget with a themed colour that is missing from these
// lists would keep the old theme.
void SettingsPage::restyle() {
    const AppTheme &t = AppTheme::current();
    const QString muted = QStringLiteral("color:%1;").arg(mutedOf(t).name());
    for (QLabel *l : m_sections) l->setStyleSheet(muted);
    for (const Icon &i : m_icons) i.label->setPixmap(rowIcon(i.icon).pixmap(20, 20));
    for (QLabel *l : m_rowTitles) l->setStyleSheet(QStringLiteral("color:%1;").arg(t.onSurface.name()));
    for (const Tile &tile : m_tiles) {
        if (auto *a = qobject_cast<SettingsActionTile *>(tile.tile)) a->setColorScheme(t, rowIcon(tile.icon));
        else if (auto *i = qobject_cast<SettingsInfoTile *>(tile.tile)) i->setColorScheme(t, rowIcon(tile.icon));
    }
    for (QWidget *line : m_dividers) line->setStyleSheet(dividerCss());
    if (m_balanceValue) m_balanceValue->setStyleSheet(muted);
    if (m_languageName) m_languageName->setStyleSheet(muted);
    m_logoutText->setStyleSheet(QStringLiteral("color:%1;").arg(t.error.name()));
    m_footer->setStyleSheet(muted);
    m_themePicker->setColorScheme(t);
    m_modePicker->setColorScheme(t);
    // Also needed for a theme change alone, because retranslate() drops the website's address box,
    // which is coloured when it is made.
    retranslate();
}

// Such an event can arrive while the page is still being built. The footer is created after the
// other widgets that restyle() and refresh() use unchecked, so once it is set they exist too.
void SettingsPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The application's palette changes with the theme.
    if (m_footer && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)) restyle();
}

void SettingsPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    PaymentReturn::instance().pageShown();
}

// Copies the state into the widgets and changes nothing in the state, so it can run at any time
// after build() and as often as needed.
void SettingsPage::refresh() {
    if (m_emailRow) m_emailRow->setValue(m_state->emailText());
    if (m_balanceValue) m_balanceValue->setText(m_state->balanceText());
    // An unknown setting is passed as off. The second value is true only when the setting is known
    // and no change is running: known and idle gives true, while unknown or busy gives false.
    if (m_renewal)
        m_renewal->set(m_state->autoRenewal().value_or(false), m_state->autoRenewal().has_value() && !m_state->autoRenewalBusy(),
                       m_state->autoRenewalBusy());
    const QString note = m_state->accountNote();
    m_note->setText(note);
    // A hidden label takes no room in the column, so an empty note leaves no gap between the
    // cards.
    m_note->setVisible(!note.isEmpty());
    m_modePicker->setState(m_state->mode(), m_state->pickerModes(), m_state->modeBusy());
    m_websiteRow->setLoading(m_state->websiteBusy());
    QPointer<SettingsPageState> state(m_state);
    keepAddressBox(m_websiteSlot, m_websiteBox, m_state->websiteAddress(), translate(TR_KEY("settings.website_address_title")),
                   m_shownWebsite, [state] { if (state) state->copyWebsiteAddress(); },
                   [state] { if (state) state->openWebsiteAddress(); });
    m_updateRow->setLoading(m_state->updateBusy());
    if (m_debugRow) m_debugRow->setVisible(m_state->showDebugLog());
    m_footer->setText(m_state->footerText());
    // The whole Pressable is hidden when there is no text, so no empty tap area remains. Once
    // debugging is unlocked, further taps on the footer are turned off.
    if (auto *p = qobject_cast<Pressable *>(m_footer->parentWidget())) {
        p->setVisible(!m_state->footerText().isEmpty());
        p->setTapEnabled(!m_state->debugUnlocked());
    }
}

// Empty when the language row wasn't made.
QString SettingsPage::languageValue() const { return m_languageName ? m_languageName->text() : QString(); }

QStringList SettingsPage::visibleRowTitles() const {
    QStringList out;
    for (QWidget *w : m_rows) {
        // isHidden() reads the row's own flag, so the titles are also listed while the page isn't
        // on screen; isVisible() would give none then.
        if (w->isHidden()) continue;
        if (auto *a = qobject_cast<SettingsActionTile *>(w)) out << a->title();
        else if (auto *i = qobject_cast<SettingsInfoTile *>(w)) out << i->title();
        else if (auto *l = w->findChild<QLabel *>(QStringLiteral("rowTitle"))) out << l->text();
    }
    return out;
}

// Lists the tiles first and the control rows after them, hidden ones included, so the order isn't
// that of the screen. Tiles count as having an icon because both factories give them one; the
// other rows are checked.
std::vector<SettingsPage::RowInfo> SettingsPage::allRows() const {
    std::vector<RowInfo> out;
    for (const Tile &t : m_tiles) out.push_back({translate(t.key), true});
    for (QLabel *l : m_rowTitles) {
        // The icon belongs to this title when both labels share a parent. An icon label that
        // hasn't been drawn yet doesn't count.
        const bool hasIcon = std::any_of(m_icons.begin(), m_icons.end(), [l](const Icon &i) {
            return i.label->parentWidget() == l->parentWidget() && !i.label->pixmap().isNull();
        });
        out.push_back({l->text(), hasIcon});
    }
    return out;
}

// Returns at once, with the sheet still open. The page moves to the sign-in screen only on the
// state's loggedOut signal, connected in the constructor.
void SettingsPage::confirmLogout() { platform::spawn(showLogoutSheet(this, m_state), QStringLiteral("logout sheet")); }
