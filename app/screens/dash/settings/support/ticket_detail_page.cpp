/*
 * Builds the conversation page and keeps its widgets in step with the TicketDetailState it owns.
 * User actions go to the state as spawned coroutines, and the state answers with signals. Its
 * changed() leads to refresh(), which sets the visibility of the parts and rebuilds the bubbles
 * only when the message generation differs from the one shown. scrollToEnd() has to come after
 * changed(), because the scroll aims at bubbles that refresh() has just made. Bubble widths depend
 * on the window, so they are set when a bubble is made and again on each resize.
 */
#include "screens/dash/settings/support/ticket_detail_page.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/icons.h"
#include "components/ios_style_input.h"
#include "components/page_top_bar.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "platform/plain_tooltip.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/support/ticket_detail_state.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A message's text in a bubble: corners rounded by 16 but the lower one on its own side
// (right for the user, left for staff), rounded by 4.
class Bubble : public QLabel {
public:
    Bubble(const QString &text, bool mine) : QLabel(text), m_mine(mine) {
        // bubbleTexts() and resizeEvent() find the bubbles by this name, and the latter casts each
        // label that carries it to Bubble, so no other label in the page may use it.
        setObjectName(QStringLiteral("ticketBubble"));
        // Plain text keeps markup in a message visible as typed instead of rendering it.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContentsMargins(14, 10, 14, 10);
    }
    bool mine() const { return m_mine; }
    // As wide as the text needs up to `maxWidth`, as high as the wrapped text needs.
    void fitTo(int maxWidth) {
        const QMargins m = contentsMargins();
        // The text's room is the bubble without its side margins of 14 each: a maxWidth of 300
        // leaves 272. The floor of 40 keeps the wrap width positive for tiny limits; the callers
        // here pass at least 120, which leaves 92.
        const int room = std::max(40, maxWidth - m.left() - m.right());
        // The height of 100000 is just ample space for the wrapped lines; only the resulting width
        // is used.
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, this->text());
        // Text 100 wide gives 100 + 28 + 2 = 130, while text that fills all 272 would give 302 and
        // is held to 300. The 2 extra pixels are slack against a wrap that the measurement did not
        // have.
        const int width = std::min(maxWidth, text.width() + m.left() + m.right() + 2);
        // The height depends on where the lines break, so it is asked for only once the final
        // width is known.
        setFixedSize(width, heightForWidth(width));
    }

protected:
    // Draws the rounded shape first, then lets QLabel paint the text over it.
    void paintEvent(QPaintEvent *event) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill;
        if (m_mine) {
            fill = t.primary;
            // At 15 percent opacity the page's background shows through the user's bubbles.
            fill.setAlphaF(0.15f);
        } else {
            fill = t.surfaceVariant.isValid() ? t.surfaceVariant : t.surface;
        }
        const QRectF r = QRectF(rect());
        const double big = 16, small = 4;
        const double bl = m_mine ? big : small;
        const double br = m_mine ? small : big;
        QPainterPath path;
        // The outline runs clockwise from the top edge. Each quadTo bends around a corner point of
        // the rectangle, starting and ending one radius away from it. For the user's bubble bl is
        // 16 and br is 4, for staff the reverse.
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + big));
        path.lineTo(r.right(), r.bottom() - br);
        path.quadTo(r.bottomRight(), QPointF(r.right() - br, r.bottom()));
        path.lineTo(r.left() + bl, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - bl));
        path.lineTo(r.left(), r.top() + big);
        path.quadTo(r.topLeft(), QPointF(r.left() + big, r.top()));
        p.fillPath(path, fill);
        // A widget takes one active painter at a time, so this one must end before QLabel opens
        // its own.
        p.end();
        QLabel::paintEvent(event);
    }

private:
    bool m_mine;
};

// Falls back to the normal surface text colour when the theme has no valid muted one. The colour
// is read at the call, so a style sheet built from it keeps that colour until it is set again.
QString mutedCss() {
    const AppTheme &t = AppTheme::current();
    return cssColor(t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface);
}

// Month, day, hour and minute of a panel time, in local time.
QString conversationTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("MM-dd HH:mm"));
}

} // namespace

// Makes the widgets before the first retranslate(), since that calls refresh(), which reaches them
// through the member pointers. The load is spawned last, when the state's signals are already
// connected.
TicketDetailPage::TicketDetailPage(qint64 ticketId, QWidget *parent)
    : QWidget(parent), m_state(new TicketDetailState(ticketId, this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme &theme = AppTheme::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Top bar: back, the subject, and the close action while the ticket is open.
    auto *action = new QWidget;
    auto *actionRow = new QHBoxLayout(action);
    actionRow->setContentsMargins(0, 0, 0, 0);
    m_close = new QPushButton(translate(QStringLiteral("common.close")));
    m_close->setObjectName(QStringLiteral("ticketClose"));
    m_close->setProperty("kind", "text");
    m_close->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(theme.error)));
    connect(m_close, &QPushButton::clicked, this,
            [this] { platform::spawn(m_state->closeTicket(), QStringLiteral("ticket close")); });
    actionRow->addWidget(m_close, 0, Qt::AlignRight);
    // Shares the row with the close button; refresh() shows at most one of the two.
    m_closing = new ActivitySpinner(theme.error, 18);
    actionRow->addWidget(m_closing, 0, Qt::AlignRight);
    m_bar = pageTopBar(QString(), action);
    popOnBack(m_bar, this);
    m_title = m_bar.title;
    outer->addLayout(m_bar.layout);

    m_body = new QStackedWidget;
    m_loadingView = new QWidget;
    auto *loadingLayout = new QVBoxLayout(m_loadingView);
    loadingLayout->addWidget(new ActivitySpinner(theme.primary, 28), 0, Qt::AlignCenter);
    m_body->addWidget(m_loadingView);

    m_listView = new QWidget;
    auto *listLayout = new QVBoxLayout(m_listView);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto *content = new QWidget;
    content->setProperty("page", true);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 8, 16, 8);
    m_column->setSpacing(12);
    // This stretch stays the column's last item: it pushes a short conversation to the top, and
    // rebuildMessages() counts on it when it clears and refills the column.
    m_column->addStretch(1);
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(content);
    listLayout->addWidget(m_scroll, 1);
    m_noMessages = new QLabel;
    m_noMessages->setAlignment(Qt::AlignCenter);
    m_noMessages->setStyleSheet(QStringLiteral("color:%1;").arg(mutedCss()));
    // The list and this label both have stretch 1 and refresh() shows exactly one of them, so the
    // shown one fills the view.
    listLayout->addWidget(m_noMessages, 1);
    m_body->addWidget(m_listView);
    outer->addWidget(m_body, 1);

    // Below the messages: the closed note, or the input bar.
    m_closedNote = new QLabel;
    m_closedNote->setAlignment(Qt::AlignCenter);
    m_closedNote->setContentsMargins(0, 12, 0, 16);
    m_closedNote->setStyleSheet(QStringLiteral("color:%1;").arg(mutedCss()));
    outer->addWidget(m_closedNote);
    m_inputBar = new QWidget;
    auto *input = new QHBoxLayout(m_inputBar);
    input->setContentsMargins(12, 8, 12, 12);
    input->setSpacing(8);
    m_reply = new IosStyleInput(QString(), false, TextInputAction::done);
    m_reply->setObjectName(QStringLiteral("ticketReply"));
    input->addWidget(m_reply, 1);
    m_send = new QToolButton;
    m_send->setObjectName(QStringLiteral("ticketSend"));
    m_send->setIcon(icons::make(icons::Icon::send, AppTheme::legible(theme.primary, theme.background), 22));
    m_send->setIconSize(QSize(22, 22));
    m_send->setFixedSize(44, 44);
    m_send->setAutoRaise(true);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    input->addWidget(m_send);
    m_sending = new ActivitySpinner(theme.primary, 20);
    // The same size as the send button it stands in for while a reply is out, so the input field
    // keeps its width.
    m_sending->setFixedSize(44, 44);
    input->addWidget(m_sending);
    outer->addWidget(m_inputBar);

    // Shared by the button and the field's submit action; the state itself ignores a blank text or
    // a second send.
    auto send = [this] { platform::spawn(m_state->send(), QStringLiteral("ticket reply")); };
    // The state holds its own copy of the reply, and its send() reads that copy, not the field.
    connect(m_reply, &IosStyleInput::textChanged, m_state, &TicketDetailState::setReplyText);
    m_reply->setOnSubmitted([send](const QString &) { send(); });
    connect(m_send, &QToolButton::clicked, this, send);
    connect(m_state, &TicketDetailState::changed, this, &TicketDetailPage::refresh);
    connect(m_state, &TicketDetailState::scrollToEnd, this, &TicketDetailPage::scrollToBottom);
    connect(m_state, &TicketDetailState::replyCleared, this, [this] { m_reply->setText(QString()); });
    connect(m_state, &TicketDetailState::toastRequested, this,
            [this](ToastKind kind, const QString &text) { showToast(this, kind, text); });
    connect(m_state, &TicketDetailState::leave, this, &TicketDetailPage::leave);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
            &TicketDetailPage::retranslate);
    retranslate();
    platform::spawn(m_state->load(), QStringLiteral("ticket load"));
}

// The top bar first gets the previous title, which refresh() then replaces: before a ticket is
// loaded the title is itself a translation and has to follow the language.
void TicketDetailPage::retranslate() {
    setPageTopBarTexts(m_bar, m_titleText);
    m_close->setText(translate(QStringLiteral("common.close")));
    m_noMessages->setText(translate(QStringLiteral("ticket.no_tickets")));
    m_closedNote->setText(translate(QStringLiteral("ticket.status_closed")));
    m_reply->setHint(translate(QStringLiteral("ticket.reply")));
    m_send->setToolTip(translate(QStringLiteral("ticket.send")));
    refresh();
}

void TicketDetailPage::leave() {
    if (auto *nav = platform::Navigator::of(this)) nav->pop();
}

void TicketDetailPage::refresh() {
    const auto &ticket = m_state->ticket();
    m_titleText = ticket ? ticket->subject : translate(QStringLiteral("ticket.title"));
    // A subject is the user's own text, of any length: it is cut to the bar.
    m_title->setProperty("panelText", bool(ticket));
    elideTitle();
    m_close->setVisible(m_state->canClose() && !m_state->closing());
    m_closing->setVisible(m_state->canClose() && m_state->closing());
    // The state counts as loading only until its first load ends, so the reload after a reply
    // leaves the list on screen.
    m_body->setCurrentWidget(m_state->loading() ? m_loadingView : m_listView);
    // The state's generation starts at 0 and the shown one at -1, so the first call always
    // rebuilds. Later changes of status or of the sending flag leave the bubbles alone, along with
    // any text selected in them.
    if (m_state->messageGeneration() != m_shownGeneration) rebuildMessages();
    const bool none = m_state->messages().empty();
    m_scroll->setVisible(!none);
    m_noMessages->setVisible(none);
    const bool loaded = !m_state->loading();
    m_closedNote->setVisible(loaded && m_state->closed());
    m_inputBar->setVisible(loaded && !m_state->closed());
    m_send->setVisible(!m_state->sending());
    m_sending->setVisible(m_state->sending());
}

void TicketDetailPage::rebuildMessages() {
    m_shownGeneration = m_state->messageGeneration();
    // Everything above the closing stretch goes.
    while (m_column->count() > 1) {
        // takeAt() hands over the layout item, but an item does not own its widget, so both are
        // deleted.
        QLayoutItem *item = m_column->takeAt(0);
        if (QWidget *w = item->widget()) delete w;
        delete item;
    }
    // Three quarters of the window, but at least 120: a window 400 wide gives 300, one 140 wide
    // gives 120 instead of 105. resizeEvent() repeats this rule, and the two must agree or bubbles
    // would change width at the first resize.
    const int maxBubble = std::max(120, window()->width() * 3 / 4);
    int at = 0;
    for (const TicketMessage &m : m_state->messages()) {
        auto *row = new QWidget;
        auto *v = new QVBoxLayout(row);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        const Qt::Alignment side = m.isMe ? Qt::AlignRight : Qt::AlignLeft;
        auto *time = new QLabel(conversationTime(m.updatedAt));
        time->setStyleSheet(QStringLiteral("color:%1; font-size:11px;").arg(mutedCss()));
        v->addWidget(time, 0, side);
        auto *bubble = new Bubble(m.message, m.isMe);
        bubble->fitTo(maxBubble);
        v->addWidget(bubble, 0, side);
        // Inserting at 0, 1, 2 and so on keeps the state's order and leaves the stretch behind the
        // last row.
        m_column->insertWidget(at++, row);
    }
}

QStringList TicketDetailPage::bubbleTexts() const {
    QStringList out;
    // The closing stretch has no widget and is passed over.
    for (int i = 0; i < m_column->count(); ++i)
        if (QWidget *row = m_column->itemAt(i)->widget())
            if (auto *b = row->findChild<QLabel *>(QStringLiteral("ticketBubble"))) out << b->text();
    return out;
}

// isHidden() tells what refresh() set on the part itself; isVisible() would also be false whenever
// the page is not on screen.
bool TicketDetailPage::showsInputBar() const { return !m_inputBar->isHidden(); }
bool TicketDetailPage::showsClosedNote() const { return !m_closedNote->isHidden(); }
bool TicketDetailPage::showsLoading() const { return m_body->currentWidget() == m_loadingView; }
// Also true during the first load, when the message list is empty but the stack still shows the
// spinner.
bool TicketDetailPage::showsNoMessages() const { return !m_noMessages->isHidden(); }

void TicketDetailPage::scrollToBottom() {
    // After the next frame, once the new bubbles have their sizes.
    QTimer::singleShot(0, this, [this] {
        QScrollBar *bar = m_scroll->verticalScrollBar();
        // The animation deletes itself when it stops; having the page as parent removes it if the
        // page goes first.
        auto *anim = new QPropertyAnimation(bar, "value", this);
        anim->setDuration(300);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setStartValue(bar->value());
        anim->setEndValue(bar->maximum());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void TicketDetailPage::elideTitle() {
    // The room between the back button and the action, which are equally wide.
    const QWidget *action = m_close->parentWidget();
    // With a page 400 wide and an action whose minimum width is 80, the title gets 400 - 160 - 40
    // = 200. It never gets less than 40.
    const int width = std::max(40, this->width() - 2 * action->minimumWidth() - 40);
    // Cuts from the full m_titleText, not from the label's text, so a wider page shows more of it
    // again.
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, width));
    m_title->setToolTip(platform::plainToolTip(m_titleText));
}

void TicketDetailPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    elideTitle();
    const int maxBubble = std::max(120, window()->width() * 3 / 4);
    // Bubble has no Q_OBJECT macro, so the search goes by QLabel and object name. Bubbles have a
    // fixed size and would not follow the window without this.
    for (auto *b : findChildren<QLabel *>(QStringLiteral("ticketBubble"))) static_cast<Bubble *>(b)->fitTo(maxBubble);
}
