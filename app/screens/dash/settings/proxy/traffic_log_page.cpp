/*
 * Loads the account's traffic records once when the page is built and shows each as a card.
 * TrafficLogState supplies the fetch, the ListPage shows the state, and the page fills in the
 * cards whenever the state changes and is not loading. A change of language builds the same cards
 * again from the rows already held, without another fetch.
 */
#include "screens/dash/settings/proxy/traffic_log_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/list_page.h"
#include "components/page_top_bar.h"
#include "components/plain_label.h"
#include "models/traffic_utils.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "services/panel/traffic_log_service.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// The base class gets only the function that fetches; the loading flag and the rows this page
// reads come from it.
TrafficLogState::TrafficLogState(QObject *parent) : ListState([] { return TrafficLogService::fetchEntries(); }, parent) {}

// Takes seconds, not milliseconds. The day is that of the device's time zone, so a record close to
// midnight can show a different date elsewhere.
QString TrafficLogPage::dateText(qint64 recordAt) {
    return QDateTime::fromSecsSinceEpoch(recordAt).toString(QStringLiteral("yyyy-MM-dd"));
}

// The rate is joined on as it came, with no rounding: "0.5" becomes "0.5x".
QString TrafficLogPage::rateText(const TrafficLogEntry &entry) { return entry.serverRate + QLatin1Char('x'); }

namespace {

// One record: date and rate badge, a divider, upload at the left and download at the
// right, each a small label over the amount.
QWidget *logCard(const TrafficLogEntry &entry) {
    const AppTheme &t = AppTheme::current();
    // A theme may leave the muted colour unset; the small labels then use the normal text colour.
    const QString muted = cssColor(t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("trafficCard"));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    auto *top = new QHBoxLayout;
    auto *date = plainLabel(TrafficLogPage::dateText(entry.recordAt), QStringLiteral("font-size:14px; font-weight:600;"));
    date->setObjectName(QStringLiteral("trafficDate"));
    top->addWidget(date);
    top->addStretch(1);
    const AppTheme::Tint tint = t.tint(t.primary);
    auto *badge = plainLabel(TrafficLogPage::rateText(entry),
                             QStringLiteral("color:%1; background:%2; border-radius:6px; padding:2px 8px; font-size:12px; font-weight:600;")
                                 .arg(cssColor(tint.text), cssColor(tint.fill)));
    badge->setObjectName(QStringLiteral("trafficRate"));
    top->addWidget(badge);
    col->addLayout(top);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(t.outline)));
    col->addWidget(line);

    auto *amounts = new QHBoxLayout;
    // Builds one column for both directions, differing in key, amount, side and object name. It
    // captures by reference, which holds because it is called only within this function.
    auto amount = [&](const char *key, qint64 bytes, Qt::Alignment side, const QString &name) {
        auto *box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(plainLabel(translate(QString::fromLatin1(key)), QStringLiteral("color:%1; font-size:11px;").arg(muted)), 0, side);
        auto *value = plainLabel(formatTraffic(bytes), QStringLiteral("font-size:14px;"));
        value->setObjectName(name);
        box->addWidget(value, 0, side);
        return box;
    };
    amounts->addLayout(amount("traffic.upload", entry.u, Qt::AlignLeft, QStringLiteral("trafficUpload")));
    // The stretch takes up the free width between the two columns, which keeps upload at the left
    // edge and download at the right.
    amounts->addStretch(1);
    amounts->addLayout(amount("traffic.download", entry.d, Qt::AlignRight, QStringLiteral("trafficDownload")));
    col->addLayout(amounts);
    return new AppCard(body);
}

} // namespace

TrafficLogPage::TrafficLogPage(QWidget *parent) : QWidget(parent), m_state(new TrafficLogState(this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTopBar bar = pageTopBar(translate(QStringLiteral("settings.traffic_log")));
    popOnBack(bar, this);
    outer->addLayout(bar.layout);
    m_list = new ListPage(m_state, TR_KEY("traffic.no_records"), this);
    outer->addWidget(m_list, 1);
    // During a load the present cards stay as they are; they are replaced once the state reports
    // that it has finished.
    connect(m_state, &ListPageState::changed, this, [this] {
        if (!m_state->loading()) rebuildCards();
    });
    // The cards' texts are translated when they are built, so a new language needs new cards. The
    // bar is captured by value, because the local variable ends with the constructor.
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, [this, bar] {
        setPageTopBarTexts(bar, translate(QStringLiteral("settings.traffic_log")));
        rebuildCards();
    });
    // Started after the connections above, so that no change the load reports is missed.
    platform::spawn(m_state->load(), QStringLiteral("traffic log"));
}

void TrafficLogPage::rebuildCards() {
    // Without clearing first, a second run, such as after a change of language, would show each
    // record twice.
    m_list->clearRows();
    for (const TrafficLogEntry &entry : m_state->rows()) m_list->rows()->addWidget(logCard(entry));
}
