/*
 * Shows the tickets as cards and opens a conversation page or the create sheet. Data flows one
 * way: TicketListState loads and signals changed(), and rebuildCards() replaces the cards from its
 * rows. The load is repeated after a conversation page is destroyed and after a ticket is created,
 * so the cards pick up new statuses and times. Objects that may be gone by the time a callback
 * runs, such as this page under an open sheet, are held there in a QPointer.
 */
#include "screens/dash/settings/support/ticket_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/bottom_sheet.h"
#include "components/elided_label.h"
#include "components/icons.h"
#include "components/ios_style_input.h"
#include "components/list_page.h"
#include "components/page_top_bar.h"
#include "components/pressable.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/support/ticket_detail_page.h"
#include "screens/dash/settings/settings_dialogs.h"
#include "screens/dash/settings/support/ticket_list_state.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// Takes seconds since the epoch and gives local time, with the year, which the times inside a
// conversation leave out.
QString TicketPage::timeText(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

TicketPage::TicketPage(QWidget *parent) : QWidget(parent), m_state(new TicketListState(this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The button is made only when new tickets are allowed, which is why the code below checks
    // m_add before it sets the tooltip.
    if (TicketListState::canCreate()) {
        m_add = new QToolButton;
        m_add->setObjectName(QStringLiteral("ticketAdd"));
        const AppTheme &theme = AppTheme::current();
        m_add->setIcon(icons::make(icons::Icon::add, AppTheme::legible(theme.primary, theme.background), 22));
        m_add->setIconSize(QSize(22, 22));
        m_add->setAutoRaise(true);
        m_add->setCursor(Qt::PointingHandCursor);
        m_add->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        connect(m_add, &QToolButton::clicked, this, [this] { showCreateSheet(); });
    }
    const PageTopBar bar = pageTopBar(translate(QStringLiteral("ticket.title")), m_add);
    popOnBack(bar, this);
    outer->addLayout(bar.layout);
    m_list = new ListPage(m_state, TR_KEY("ticket.no_tickets"), this);
    outer->addWidget(m_list, 1);
    // Changes signalled while a load is running leave the old cards in place; they are replaced
    // once it has ended.
    connect(m_state, &ListPageState::changed, this, [this] {
        if (!m_state->loading()) rebuildCards();
    });
    // Copies bar, because the local variable is gone when a later language change calls this. The
    // cards are rebuilt since their status labels are translated when a card is made.
    const auto retranslate = [this, bar] {
        setPageTopBarTexts(bar, translate(QStringLiteral("ticket.title")));
        if (m_add) m_add->setToolTip(translate(QStringLiteral("ticket.create")));
        rebuildCards();
    };
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, retranslate);
    retranslate();
    platform::spawn(m_state->load(), QStringLiteral("ticket list"));
}

void TicketPage::openTicket(qint64 id) {
    auto *nav = platform::Navigator::of(this);
    if (!nav) return;
    auto *detail = new TicketDetailPage(id);
    // The list loads again when the conversation closes.
    QPointer<TicketListState> state(m_state);
    // Listening for destruction covers each way out of the conversation, both the back button and
    // the leave after closing the ticket. With m_state as context, the connection ends with the
    // list's state.
    connect(detail, &QObject::destroyed, m_state, [state] {
        if (state) platform::spawn(state->load(), QStringLiteral("ticket list"));
    });
    nav->push(detail);
}

void TicketPage::rebuildCards() {
    QVBoxLayout *rows = m_list->rows();
    // The old cards have to go first, or each load would add the same tickets again below them.
    m_list->clearRows();
    for (const Ticket &t : m_state->rows()) rows->addWidget(ticketCard(t));
}

QWidget *TicketPage::ticketCard(const Ticket &ticket) {
    const AppTheme &t = AppTheme::current();
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    auto *subject = new ElidedLabel;
    subject->setObjectName(QStringLiteral("ticketSubject"));
    subject->setProperty("panelText", true);
    subject->setStyleSheet(QStringLiteral("font-size:15px; font-weight:600;"));
    subject->setFullText(ticket.subject);
    // The stretch gives the subject the room that the badge leaves, so a long subject is cut and
    // the badge keeps its width.
    first->addWidget(subject, 1);
    const TicketListState::Status status = TicketListState::statusOf(ticket);
    const QColor tone = TicketListState::toneColor(status.tone);
    const AppTheme::Tint tint = t.tint(tone);
    auto *badge = new QLabel(translate(status.key));
    badge->setObjectName(QStringLiteral("ticketStatus"));
    badge->setStyleSheet(QStringLiteral("color:%1; background:%2; border-radius:6px; padding:2px 8px; font-size:11px; font-weight:600;")
                             .arg(cssColor(tint.text), cssColor(tint.fill)));
    first->addWidget(badge);
    col->addLayout(first);
    auto *time = new QLabel(timeText(ticket.updatedAt));
    time->setObjectName(QStringLiteral("ticketTime"));
    time->setProperty("muted", true);
    time->setStyleSheet(QStringLiteral("font-size:12px;"));
    col->addWidget(time);
    // The click handler keeps a copy of the id, because the ticket reference points into rows that
    // the next load may replace.
    const qint64 id = ticket.id;
    auto *card = new Pressable(new AppCard(body, QMargins(16, 14, 16, 14)), [this, id] { openTicket(id); });
    card->setObjectName(QStringLiteral("ticket:%1").arg(id));
    return card;
}

BottomSheetWrapper *TicketPage::showCreateSheet() {
    const AppTheme &t = AppTheme::current();
    // Made before the sheet because the sheet takes its finished widgets; it then becomes the
    // sheet's child and lives as long as the sheet does.
    auto *state = new TicketCreateState;
    auto *title = sheetTitle(QStringLiteral("ticket.create"));
    auto *subject = new IosStyleInput(translate(QStringLiteral("ticket.subject")));
    subject->setObjectName(QStringLiteral("ticketNewSubject"));
    auto *content = new QPlainTextEdit;
    content->setObjectName(QStringLiteral("ticketNewContent"));
    content->setPlaceholderText(translate(QStringLiteral("ticket.content")));
    // Tab moves on to the submit button instead of entering a tab character.
    content->setTabChangesFocus(true);
    // Room for four lines plus 24 pixels: a line spacing of 16 gives 88.
    content->setFixedHeight(content->fontMetrics().lineSpacing() * 4 + 24);
    content->setStyleSheet(QStringLiteral("QPlainTextEdit { background:%1; border:none; border-radius:12px; padding:6px 10px; }")
                               .arg(cssColor(t.dark ? QColor(255, 255, 255, 20) : QColor(255, 255, 255))));
    auto *submit = new QPushButton;
    submit->setObjectName(QStringLiteral("ticketNewSubmit"));
    submit->setProperty("kind", "filled");
    submit->setFixedHeight(48);
    auto *sheet = new BottomSheetWrapper({title, subject, content, submit}, true);
    state->setParent(sheet);

    connect(subject, &IosStyleInput::textChanged, state, &TicketCreateState::setSubject);
    // This signal carries no text, unlike the subject field's, so the handler reads the whole
    // content each time.
    connect(content, &QPlainTextEdit::textChanged, state, [state, content] { state->setMessage(content->toPlainText()); });
    QPointer<TicketCreateState> target(state);
    connect(submit, &QPushButton::clicked, state, [target] {
        if (target) platform::spawn(target->submit(), QStringLiteral("ticket create"));
    });
    // Runs on each changed() and once below for the first label. Disabling the button only shows
    // the busy state; the guard against a second request is in submit().
    auto refresh = [state, submit] {
        submit->setEnabled(!state->busy());
        submit->setText(translate(state->busy() ? QStringLiteral("common.loading") : QStringLiteral("ticket.create")));
    };
    connect(state, &TicketCreateState::changed, submit, refresh);
    connect(state, &TicketCreateState::toastRequested, sheet,
            [sheet](ToastKind kind, const QString &text) { showToast(sheet, kind, text); });
    QPointer<TicketPage> page(this);
    connect(state, &TicketCreateState::created, sheet, [sheet, page] {
        // The sheet is closed before the check, so it goes away even when the page is gone. The
        // toast is shown on the page because the sheet is closing.
        closeSheet(sheet);
        if (!page) return;
        showToast(page, ToastKind::success, translate(QStringLiteral("ticket.submit")));
        platform::spawn(page->m_state->load(), QStringLiteral("ticket list"));
    });
    // Gives the button its first text, since no changed() comes before the first submit.
    refresh();
    auto open = showAppBottomSheet(this, sheet);
    Q_UNUSED(open);
    return sheet;
}
