/*
 * Shows on the home screen that saved data is on display, and offers ways back to a connection.
 * The banner's constructor builds the widgets once; refresh then reads the connection held by
 * HomePageState and sets texts, colours and either the spinner or the button, so a change of
 * state, theme or language appears with the next refresh. A tap on the card spawns
 * showOfflineSheet, which waits until its sheet is closed and then acts on the word it was closed
 * with. The banner stores no connection state of its own, and both its button and the sheet
 * reconnect through the same connection object.
 */
#include "screens/dash/home/home_build_offline.h"

#include "screens/dash/home/home_state.h"

#include "components/activity_spinner.h"
#include "components/app_card.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/pressable.h"
#include "services/crisp_helper.h"

#include "platform/async.h"
#include "platform/localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// QColor takes this as a QRgb and ignores the alpha byte, so the colour is opaque; a tint needs
// its alpha given separately.
const QColor kOrange(0xFFF59E0B);

// The offline mark: the crossed-out cloud in orange on an orange tint.
HomeIconTile *offlineMark(const HomeLook &look, double side) {
    auto *mark = new HomeIconTile(icons::Icon::cloudOff);
    mark->set(look, kOrange, 0.15, side);
    return mark;
}


} // namespace

OfflineBanner::OfflineBanner(HomePageState *state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("offlineBanner"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    m_mark = offlineMark(HomeLook{AppTheme::current(), AppTheme::current().dark, 1.0}, 36);
    h->addWidget(m_mark);
    // The title with the small retry at its right end, and under both the saved time,
    // which so has the card's whole width beside the mark.
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    m_title = homeLabel(row, 14, QFont::Bold);
    top->addWidget(m_title, 1);
    m_spinner = new ActivitySpinner(kOrange, 18, row);
    top->addWidget(m_spinner);
    m_reconnect = new QPushButton(row);
    m_reconnect->setObjectName(QStringLiteral("offlineReconnect"));
    m_reconnect->setCursor(Qt::PointingHandCursor);
    // spawn starts the coroutine without waiting for it, so the click handler returns at once. The
    // banner shows the progress when refresh next reads reconnecting().
    connect(m_reconnect, &QPushButton::clicked, this, [this] { platform::spawn(m_state->connection().reconnect(), QStringLiteral("[Home] reconnect")); });
    top->addWidget(m_reconnect);
    lines->addLayout(top);
    m_line = new ElidedLabel(QString(), row);
    QFont lineFont = m_line->font();
    lineFont.setPixelSize(12);
    m_line->setFont(lineFont);
    m_line->setObjectName(QStringLiteral("offlineLine"));
    // Ignored keeps the text's own width out of the layout: a long line is cut to the room there
    // is instead of widening the card.
    m_line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(m_line);
    h->addLayout(lines, 1);
    outer->addWidget(new Pressable(new AppCard(row, QMargins(14, 10, 14, 10)), [this] {
        platform::spawn(showOfflineSheet(this, m_state), QStringLiteral("[Home] offline sheet"));
    }));
}

void OfflineBanner::refresh(const HomeLook &look) {
    const AppTheme &t = look.scheme;
    // One flag picks the line, the spinner and the button together, so exactly one of the last two
    // is shown and this button cannot start a second reconnect while one runs.
    const bool busy = m_state->connection().reconnecting();
    m_mark->set(look, kOrange, 0.15);
    m_title->setText(translate(TR_KEY("offline.banner_title")));
    m_title->setStyleSheet(QStringLiteral("color:%1;").arg(t.onSurface.name(QColor::HexArgb)));
    const QString line = busy ? translate(TR_KEY("offline.reconnecting"))
                              : translate(TR_KEY("offline.cached_at"), {m_state->connection().offlineCachedAtText()});
    // Cut again whenever its width changes (the spinner and the button take turns).
    m_line->setFullText(line);
    m_line->setStyleSheet(QStringLiteral("color:%1;").arg(t.onSurfaceMuted.name(QColor::HexArgb)));
    m_spinner->setVisible(busy);
    m_reconnect->setVisible(!busy);
    m_reconnect->setText(translate(TR_KEY("offline.reconnect_short")));
    // Its text reads on its own tint, not only on the card around it.
    const AppTheme::Tint tint = t.tint(kOrange);
    m_reconnect->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:8px;padding:5px 12px;min-height:26px;font-weight:600;}")
                                   .arg(tint.fill.name(QColor::HexArgb), tint.text.name(QColor::HexArgb)));
}

// Both guarded pointers are taken by value and so live in the coroutine's frame. If the widget or
// the state is destroyed while the sheet is open, they read null afterwards instead of dangling.
QCoro::Task<void> showOfflineSheet(QPointer<QWidget> context, QPointer<HomePageState> state) {
    if (!context || !state) co_return;
    const AppTheme &t = AppTheme::current();
    auto *sheet = new BottomSheetWrapper({}, false);
    sheet->setObjectName(QStringLiteral("offlineSheet"));
    auto *head = new QWidget(sheet);
    auto *h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(offlineMark(HomeLook{t, t.dark, 1.0}, 32));
    auto *title = homeLabel(head, 18, QFont::Bold);
    title->setText(translate(TR_KEY("offline.banner_title")));
    h->addWidget(title, 1);
    sheet->addChild(head);
    auto *body = homeLabel(sheet, 14, QFont::Normal);
    body->setWordWrap(true);
    body->setProperty("muted", true);
    body->setText(translate(TR_KEY("offline.sheet_body"), {state->connection().offlineCachedAtText()}));
    sheet->addChild(body);

    // What the sheet was closed with: "reconnect", "support" or nothing.
    auto *reconnect = new QPushButton(translate(TR_KEY("offline.reconnect")), sheet);
    reconnect->setObjectName(QStringLiteral("offlineSheetReconnect"));
    reconnect->setProperty("kind", QStringLiteral("filled"));
    // The word is compared literally after the wait below, so the two places have to change
    // together.
    QObject::connect(reconnect, &QPushButton::clicked, reconnect, [reconnect] { closeSheet(reconnect, "reconnect"); });
    sheet->addChild(reconnect);
    if (CrispHelper::websiteId()) {
        auto *support = new QPushButton(translate(TR_KEY("error_page.contact_support")), sheet);
        support->setObjectName(QStringLiteral("offlineSheetSupport"));
        support->setProperty("kind", QStringLiteral("outlined"));
        QObject::connect(support, &QPushButton::clicked, support, [support] { closeSheet(support, "support"); });
        sheet->addChild(support);
    }
    auto *close = new QPushButton(translate(TR_KEY("common.close")), sheet);
    close->setProperty("kind", QStringLiteral("outlined"));
    QObject::connect(close, &QPushButton::clicked, close, [close] { closeSheet(close); });
    sheet->addChild(close);

    const nlohmann::json answer = co_await showAppBottomSheet(context, sheet);
    // The wait can last as long as the user likes, so the state is checked again before it is
    // touched. A sheet closed without a word gives no string and ends here too.
    if (!state || !state->isLive() || !answer.is_string()) co_return;
    if (answer == "reconnect") {
        co_await state->connection().reconnect();
    } else if (answer == "support" && context) {
        // The chat needs the window, hence the second check of `context`; the reconnect needs just
        // the state. The record is copied so that it stays valid if the connection replaces its
        // own meanwhile. Without a subscription the pointer passed on is null.
        std::shared_ptr<const SubscribeData> sub;
        if (state->connection().subscribe()) sub = std::make_shared<const SubscribeData>(*state->connection().subscribe());
        co_await CrispHelper::open(context, sub);
    }
}
