/*
 * Builds a card per session from the state's rows and wires removal to it. Each change signal
 * outside a load, and each locale change, throws the cards away and builds them anew. A swipe
 * calls the state's remove(), which calls back into this page for the confirmation before anything
 * is sent. The signals are connected before the first load starts, so its result isn't missed.
 */
#include "screens/dash/settings/account/sessions_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/elided_label.h"
#include "components/icon_tile.h"
#include "components/list_page.h"
#include "components/page_top_bar.h"
#include "components/swipe_to_remove.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/account/session_device.h"
#include "screens/dash/settings/account/sessions_state.h"
#include "screens/dash/settings/settings_dialogs.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QString kDash = QStringLiteral("—");

// The device's icon in a 40 by 40 rounded box.
IconTile *deviceIcon(icons::Icon icon, const QColor &tint) {
    auto *tile = new IconTile(icon);
    tile->setLook(tint, 0.12, 40, 10, 22);
    return tile;
}

QString ipText(const LoginSession &s) { return s.ip.isEmpty() ? kDash : s.ip; }

} // namespace

QString SessionsPage::timeText(qint64 seconds) {
    // 0 and negative values count as no known time; without this, 0 would read as a date around
    // the start of 1970.
    if (seconds < 1) return kDash;
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

SessionsPage::SessionsPage(QWidget *parent) : QWidget(parent) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    // The callback captures the page; the state is the page's child, so the page is still there
    // whenever the state starts to ask.
    m_state = new SessionsState(
        [this](const LoginSession &s) {
            const SessionDevice device = describeUserAgent(s.userAgent);
            return askToConfirm(this, QStringLiteral("sessions.remove_title"),
                                translate(QStringLiteral("sessions.remove_desc"), {device.label, ipText(s)}),
                                QStringLiteral("sessions.remove"));
        },
        this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTopBar bar = pageTopBar(translate(QStringLiteral("sessions.title")));
    popOnBack(bar, this);
    outer->addLayout(bar.layout);
    m_list = new ListPage(m_state, TR_KEY("sessions.empty"), this);
    outer->addWidget(m_list, 1);
    // Changes during a load are passed over, so the old cards stay in place until a change arrives
    // with no load running.
    connect(m_state, &ListPageState::changed, this, [this] {
        if (!m_state->loading()) rebuildCards();
    });
    connect(m_state, &ListPageState::toastRequested, this,
            [this](ToastKind kind, const QString &text) { showToast(this, kind, text); });
    // The bar is captured by value because the local ends with the constructor. The cards are
    // rebuilt too, since their texts were translated when they were made.
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, [this, bar] {
        setPageTopBarTexts(bar, translate(QStringLiteral("sessions.title")));
        rebuildCards();
    });
    platform::spawn(m_state->load(), QStringLiteral("sessions"));
}

std::vector<SwipeToRemove *> SessionsPage::removableCards() const {
    std::vector<SwipeToRemove *> out;
    // The layout also holds the hint, a spacing whose widget() is null, and the current session's
    // plain card; the cast turns all of them down.
    for (int i = 0; i < m_list->rows()->count(); ++i)
        if (auto *card = qobject_cast<SwipeToRemove *>(m_list->rows()->itemAt(i)->widget())) out.push_back(card);
    return out;
}

void SessionsPage::rebuildCards() {
    QVBoxLayout *rows = m_list->rows();
    m_list->clearRows();
    // Without sessions the hint about removing them is left out as well.
    if (m_state->rows().empty()) return;
    auto *hint = new QLabel(translate(QStringLiteral("sessions.hint")));
    hint->setProperty("muted", true);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("font-size:12px;"));
    rows->addWidget(hint);
    rows->addSpacing(2); // 12 after the hint with the rows' spacing of 10
    // A removal can still be waiting when the page is closed, so the swipe handlers hold a guarded
    // pointer instead of the page.
    QPointer<SessionsState> state(m_state);
    for (const LoginSession &s : m_state->rows()) {
        QWidget *card = sessionCard(s);
        // The current session's card goes in without the swipe wrapper, so the user can't start a
        // removal that remove() would refuse.
        if (s.isCurrent) {
            rows->addWidget(card);
            continue;
        }
        // The session is captured by value, because a reload replaces the rows that `s` refers to.
        // The captures live in the lambda, not in the coroutine, and remove() has the cards
        // rebuilt before it finishes, so nothing captured may be read after the await.
        auto *swipe = new SwipeToRemove(card, [state, s]() -> QCoro::Task<bool> {
            if (!state) co_return false;
            auto removal = state->remove(s);
            co_return co_await std::move(removal);
        });
        swipe->setObjectName(QStringLiteral("session:") + s.sessionId);
        swipe->setRemoveText(translate(QStringLiteral("sessions.remove")));
        rows->addWidget(swipe);
    }
}

QWidget *SessionsPage::sessionCard(const LoginSession &s) {
    const AppTheme &t = AppTheme::current();
    // A theme can leave the muted colour unset; the normal text colour then takes its place.
    const QColor muted = t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface;
    const SessionDevice device = describeUserAgent(s.userAgent);
    auto *body = new QWidget;
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(deviceIcon(device.icon, s.isCurrent ? t.primaryText : muted));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    auto *label = new ElidedLabel(device.label);
    label->setObjectName(QStringLiteral("sessionLabel"));
    label->setStyleSheet(QStringLiteral("font-size:14px; font-weight:600;"));
    // The stretch gives the label the free width; the chip, when there is one, takes only what its
    // text needs.
    first->addWidget(label, 1);
    if (s.isCurrent) {
        const AppTheme::Tint tint = t.tint(t.primary);
        auto *chip = new QLabel(translate(QStringLiteral("sessions.current_device")));
        chip->setObjectName(QStringLiteral("sessionCurrent"));
        chip->setStyleSheet(QStringLiteral("color:%1; background:%2; border-radius:6px; padding:1px 6px; font-size:11px;")
                                .arg(cssColor(tint.text), cssColor(tint.fill)));
        first->addWidget(chip);
    }
    texts->addLayout(first);
    auto *detail = new QLabel(ipText(s) + QStringLiteral("  ·  ") + timeText(s.loginAt));
    detail->setObjectName(QStringLiteral("sessionDetail"));
    // The address is the panel's data, so any markup in it is shown as text and not rendered.
    detail->setTextFormat(Qt::PlainText);
    detail->setStyleSheet(QStringLiteral("color:%1; font-size:12px;").arg(cssColor(muted)));
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    return new AppCard(body, QMargins(14, 12, 14, 12));
}
