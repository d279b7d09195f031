/*
 * Turns wheel and drag input at the top of a scroll area into a pull distance, and a long enough
 * pull into a refresh. The event filter feeds setPull, which picks the phase from the distance;
 * release, called by a mouse release or by the wheel timer, then starts the refresh or folds the
 * header. Phase changes go through setPhase, which keeps the header's height, spinner and texts in
 * step. After the page's load ends, the outcome shows until the fold timer returns the phase to
 * idle.
 */
#include "components/pull_refresh.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "platform/async.h"
#include "platform/localization.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

// The strip above the list: a spinner while refreshing, the phase's text and the last
// update under it.
class PullToRefresh::Header : public QWidget {
public:
    explicit Header(QWidget *parent) : QWidget(parent) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(10);
        row->addStretch(1);
        spinner = new ActivitySpinner(AppTheme::current().primary, 18, this);
        // It turns only while a refresh runs (setPhase): folded away, a shown spinner's
        // frame timer would still tick 60 times a second.
        spinner->hide();
        row->addWidget(spinner, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(1);
        text = new QLabel(this);
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignCenter);
        QFont f = text->font();
        f.setPixelSize(13);
        text->setFont(f);
        texts->addWidget(text);
        last = new QLabel(this);
        last->setTextFormat(Qt::PlainText);
        last->setAlignment(Qt::AlignCenter);
        last->setProperty("muted", true);
        QFont small = last->font();
        small.setPixelSize(11);
        last->setFont(small);
        texts->addWidget(last);
        row->addLayout(texts);
        row->addStretch(1);
        // Starts folded; from here on setPhase alone changes the height.
        setFixedHeight(0);
    }
    ActivitySpinner *spinner;
    QLabel *text;
    QLabel *last;
};

PullToRefresh::PullToRefresh(QWidget *content, Refresh onRefresh, QWidget *parent)
    : QWidget(parent), m_onRefresh(std::move(onRefresh)), m_scroll(new QScrollArea(this)), m_header(new Header(this)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside, never to the scrolling frame itself.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);
    // Wheel and mouse events that no control in the content accepts travel up to the viewport,
    // where this filter sees them before the scroll area acts on them.
    m_scroll->viewport()->installEventFilter(this);

    m_wheelRelease.setSingleShot(true);
    m_wheelRelease.setInterval(kWheelReleaseMs);
    connect(&m_wheelRelease, &QTimer::timeout, this, &PullToRefresh::release);
    m_fold.setSingleShot(true);
    m_fold.setInterval(kOutcomeMs);
    connect(&m_fold, &QTimer::timeout, this, [this] {
        // A new pull may have begun while the outcome was showing; its phase is then pulling or
        // armed and must not be folded away. Clearing m_pull matters as well, since the next wheel
        // event would otherwise continue the old pull.
        if (m_phase == Phase::done || m_phase == Phase::failed) {
            m_pull = 0;
            setPhase(Phase::idle);
        }
    });
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
            &PullToRefresh::retranslate);
    retranslate();
}

QString PullToRefresh::headerText() const {
    switch (m_phase) {
    case Phase::idle: return QString();
    case Phase::pulling: return translate(TR_KEY("common.pull_refresh"));
    case Phase::armed: return translate(TR_KEY("common.release_refresh"));
    case Phase::refreshing: return translate(TR_KEY("common.refreshing"));
    case Phase::done: return translate(TR_KEY("common.refresh_done"));
    case Phase::failed: return translate(TR_KEY("common.refresh_failed"));
    }
    return QString();
}

// Also true when the content fits without scrolling, as the bar then rests at its minimum.
bool PullToRefresh::atTop() const { return m_scroll->verticalScrollBar()->value() <= m_scroll->verticalScrollBar()->minimum(); }

void PullToRefresh::setPull(int distance) {
    // Limits the pull to 0..128: 40 is pulling, 64 is armed, and 200 is stored as 128, so
    // scrolling back soon disarms it.
    m_pull = std::clamp(distance, 0, kArmDistance * 2);
    setPhase(m_pull == 0 ? Phase::idle : m_pull >= kArmDistance ? Phase::armed : Phase::pulling);
}

void PullToRefresh::release() {
    m_dragStartY.reset();
    // Only an armed pull starts a refresh and only a shorter one folds; in the other phases a
    // release just ends the drag.
    if (m_phase == Phase::armed) {
        platform::spawn(refresh(), QStringLiteral("pull to refresh"));
        return;
    }
    if (m_phase == Phase::pulling) setPull(0);
}

QCoro::Task<void> PullToRefresh::refresh() {
    if (m_phase == Phase::refreshing) co_return;
    m_wheelRelease.stop();
    m_fold.stop();
    setPhase(Phase::refreshing);
    // The widget can be destroyed while the load is awaited, so after resuming no member may be
    // touched until this pointer has been checked.
    QPointer<PullToRefresh> self(this);
    bool ok = false;
    // Without a callback ok stays false, and the run ends as failed.
    if (m_onRefresh) {
        auto run = m_onRefresh();
        ok = co_await std::move(run);
    }
    if (!self) co_return;
    if (ok) m_lastUpdate = QTime::currentTime();
    setPhase(ok ? Phase::done : Phase::failed);
    m_fold.start();
}

void PullToRefresh::setPhase(Phase phase) {
    m_phase = phase;
    const bool busy = phase == Phase::refreshing || phase == Phase::done || phase == Phase::failed;
    // Reads m_pull, so setPull stores the distance before it calls this. A pull of 40 gives a
    // height of 40, one of 64 is held at 56.
    m_header->setFixedHeight(busy ? kRefreshingHeight : phase == Phase::idle ? 0 : std::min(m_pull, kRefreshingHeight));
    m_header->spinner->setVisible(phase == Phase::refreshing);
    retranslate();
}

void PullToRefresh::retranslate() {
    m_header->text->setText(headerText());
    m_header->last->setVisible(m_lastUpdate.has_value() && m_phase != Phase::idle);
    if (m_lastUpdate)
        m_header->last->setText(translate(TR_KEY("common.last_update"), {m_lastUpdate->toString(QStringLiteral("HH:mm"))}));
}

bool PullToRefresh::eventFilter(QObject *watched, QEvent *event) {
    // During a refresh the events pass through untouched, so the list still scrolls and no pull
    // can overwrite the phase.
    if (watched != m_scroll->viewport() || m_phase == Phase::refreshing) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // A wheel notch usually reports an angle of 120, which gives 30 here, so three notches
        // (90) pass the arming distance of 64.
        const int dy = wheel->pixelDelta().y() != 0 ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 4;
        // Once a pull is open it takes downward scrolling too, shrinking back to 0 before the list
        // moves again. Each event restarts the release timer.
        if (m_pull > 0 || (dy > 0 && atTop())) {
            setPull(m_pull + dy);
            m_wheelRelease.start();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && atTop()) m_dragStartY = int(mouse->position().y());
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragStartY && (mouse->buttons() & Qt::LeftButton)) {
            // Half the movement counts: a difference of 128 between the two viewport positions
            // gives a pull of 64, and moving above the start gives 0.
            setPull(std::max(0, (int(mouse->position().y()) - *m_dragStartY) / 2));
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_dragStartY) {
            release();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
