/*
 * Shows the commission balance, some statistics, the invite codes and a paged list of commission
 * entries, and opens the sheets that transfer or withdraw the balance. The constructor starts the
 * load, and the state's changed signal runs rebuild(), which creates the content after a load and
 * passes later changes on to updateContent(). That method appends the entries not shown yet and
 * then has loadMoreWhenAtEnd() decide whether another page is due, a check the scroll bar triggers
 * too. Each sheet has its own state with the balance as it was on opening, and a finished
 * operation reloads the page through whenDone().
 */
#include "screens/dash/settings/billing/invite_page.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/app_card.h"
#include "components/bottom_sheet.h"
#include "components/choice_chip.h"
#include "components/icons.h"
#include "components/ios_style_input.h"
#include "components/list_page.h"
#include "components/page_top_bar.h"
#include "components/panel_text.h"
#include "components/plain_label.h"
#include "components/pressable.h"
#include "components/pull_refresh.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/dash/settings/billing/invite_state.h"
#include "services/panel/invite_service.h"
#include "services/toast.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Stacks the widgets from top to bottom. Adding them to the layout makes them children of the
// returned widget, so the caller no longer has to delete them.
QWidget *column(std::initializer_list<QWidget *> parts, int spacing = 6) {
    auto *w = new QWidget;
    auto *box = new QVBoxLayout(w);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    for (QWidget *p : parts) box->addWidget(p);
    return w;
}

// The box of the sheets: the commission balance as the sheet read it when it opened.
QWidget *balanceBox(qint64 fen) {
    auto *box = column({plainLabel(translate(TR_KEY("invite.commission_balance")), QStringLiteral("font-size:12px;")),
                        plainLabel(formatAmountCny(fen), QStringLiteral("font-size:22px; font-weight:700;"))},
                       2);
    return new AppCard(box, QMargins(14, 10, 14, 10));
}

QLabel *amountSheetTitle(const QString &key) { return plainLabel(translate(key), QStringLiteral("font-size:20px; font-weight:700;")); }

// The page gets the outcome of a sheet only while it is still there.
void whenDone(CommissionSheetState *state, BottomSheetWrapper *sheet, InvitePageState *page, QWidget *pageView) {
    // Both connections below end with the sheet, but the page may be gone before it. These
    // pointers then turn null, where raw ones would dangle.
    QPointer<InvitePageState> target(page);
    QPointer<QWidget> view(pageView);
    QObject::connect(state, &CommissionSheetState::toastRequested, sheet,
                     [sheet](ToastKind kind, const QString &text) { AppToast::show(sheet, kind, text); });
    QObject::connect(state, &CommissionSheetState::done, sheet, [sheet, target, view](const QString &key) {
        // Comes before the test, so the sheet closes even if the page no longer exists.
        closeSheet(sheet);
        if (!target || !view) return;
        AppToast::show(view, ToastKind::success, translate(key));
        // The page still shows the figures from before the operation, so they are fetched again.
        platform::spawn(target->load(), QStringLiteral("invite reload"));
    });
}

} // namespace

InvitePage::InvitePage(QWidget *parent) : QWidget(parent), m_state(new InvitePageState(this)) {
    setProperty("page", true);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTopBar bar = pageTopBar(translate(TR_KEY("invite.title")));
    popOnBack(bar, this);
    outer->addLayout(bar.layout);
    // Takes the state as its model, so m_state has to exist by now; the initialiser list sees to
    // that.
    m_list = new ListPage(m_state, QString(), this);
    m_list->column()->setContentsMargins(16, 12, 16, 24);
    outer->addWidget(m_list, 1);

    connect(m_state, &InvitePageState::changed, this, &InvitePage::rebuild);
    connect(m_state, &InvitePageState::toastRequested, this, [this](ToastKind kind, const QString &text) { AppToast::show(this, kind, text); });
    // With m_content still set, rebuild() would only update in place and keep the texts of the old
    // language, so the content is dropped first.
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, [this] {
        // Every text anew.
        if (m_content) {
            m_list->header()->removeWidget(m_content);
            m_content->deleteLater();
            m_content = nullptr;
        }
        rebuild();
    });
    const QScrollBar *scrollBar = m_list->pullList()->scrollArea()->verticalScrollBar();
    connect(scrollBar, &QScrollBar::valueChanged, this, &InvitePage::loadMoreWhenAtEnd);
    // The range changes without any scrolling when the window is resized or entries are added, and
    // the end of the list may then be in view.
    connect(scrollBar, &QScrollBar::rangeChanged, this, &InvitePage::loadMoreWhenAtEnd);
    // Started after the signals are connected, so that a change or an error the load reports at
    // once is not missed.
    platform::spawn(m_state->load(), QStringLiteral("invite page"));
}

// The balance comes first, then the four statistics in the order of their grid; the list is empty
// while no content is built.
QStringList InvitePage::figures() const {
    QStringList out;
    for (QLabel *label : m_figures) out << label->text();
    return out;
}

void InvitePage::rebuild() {
    // A running load and an error both count as not loaded: the old content is then removed and no
    // new one is made.
    const bool loaded = !m_state->loading() && !m_state->errorText();
    // Built once per load; later changes (a new code asked for, a further page of
    // entries) update it in place, so the list keeps its scroll position.
    if (loaded && m_content) {
        updateContent();
        return;
    }
    if (m_content) {
        m_list->header()->removeWidget(m_content);
        // deleteLater() waits for the event loop, so a widget whose signal is still being handled
        // is not destroyed under it.
        m_content->deleteLater();
        m_content = nullptr;
    }
    // All of these refer to the content just dropped. They are reset before the early return
    // because a scroll signal can still arrive, and loadMoreWhenAtEnd() relies on m_entries being
    // null then.
    m_figures.clear();
    m_copyButtons.clear();
    m_generate = nullptr;
    m_entries = nullptr;
    // Starts the count over, so updateContent() fills the new, empty column from the first entry.
    m_shownEntries = 0;
    if (!loaded) return;
    const AppTheme &theme = AppTheme::current();
    const InviteOverview &o = m_state->overview();

    m_content = new QWidget;
    auto *box = new QVBoxLayout(m_content);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);

    // Balance card.
    auto *balance = plainLabel(formatAmountCny(m_state->balanceFen()), QStringLiteral("font-size:28px; font-weight:700;"));
    m_figures.push_back(balance);
    auto *transfer = new QPushButton(translate(TR_KEY("invite.transfer")));
    transfer->setProperty("kind", "outlined");
    auto *withdraw = new QPushButton(translate(TR_KEY("invite.withdraw")));
    withdraw->setProperty("kind", "filled");
    connect(transfer, &QPushButton::clicked, this, [this] { openTransferSheet(); });
    connect(withdraw, &QPushButton::clicked, this, [this] { openWithdrawSheet(); });
    auto *buttons = new QWidget;
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 4, 0, 0);
    buttonRow->addWidget(transfer, 1);
    buttonRow->addWidget(withdraw, 1);
    box->addWidget(new AppCard(column({plainLabel(translate(TR_KEY("invite.commission_balance"))), balance, buttons})));

    // Statistics.
    auto *grid = new QGridLayout();
    grid->setSpacing(10);
    const std::pair<const char *, QString> stats[] = {
        {"invite.total_commission", formatAmountCny(o.statInt(InviteOverview::totalCommission))},
        {"invite.confirming", formatAmountCny(o.statInt(InviteOverview::confirming))},
        {"invite.invited_users", m_state->invitedUsersText()},
        {"invite.commission_rate", m_state->commissionRateText()},
    };
    int cell = 0;
    for (const auto &[key, value] : stats) {
        auto *figure = plainLabel(value, QStringLiteral("font-size:18px; font-weight:700;"));
        m_figures.push_back(figure);
        auto *label = plainLabel(translate(QLatin1String(key)), QStringLiteral("font-size:12px;"));
        label->setProperty("muted", true);
        // Two cards a row: the third, with cell at 2, goes to row 1, column 0.
        grid->addWidget(new AppCard(column({figure, label}, 2), QMargins(14, 12, 14, 12)), cell / 2, cell % 2);
        ++cell;
    }
    box->addLayout(grid);

    // Codes.
    auto *codes = new QWidget;
    auto *codeBox = new QVBoxLayout(codes);
    codeBox->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout();
    head->addWidget(plainLabel(translate(TR_KEY("invite.invite_code")), QStringLiteral("font-weight:600;")), 1);
    m_generate = new QPushButton(translate(TR_KEY("invite.generate")));
    m_generate->setObjectName(QStringLiteral("generateCode"));
    m_generate->setProperty("kind", "text");
    connect(m_generate, &QPushButton::clicked, this, [this] { platform::spawn(m_state->generateCode(), QStringLiteral("invite code")); });
    head->addWidget(m_generate);
    codeBox->addLayout(head);
    const QStringList shown = o.shownCodes();
    // Tests the full list and not the shown one, so the hint appears only if there are no codes at
    // all.
    if (o.codes.empty()) {
        auto *hint = plainLabel(translate(TR_KEY("invite.no_code_hint")), QStringLiteral("color:%1;").arg(cssColor(theme.onSurfaceMuted)));
        codeBox->addWidget(hint);
    }
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QString &code : shown) {
        auto *line = new QHBoxLayout();
        auto *text = plainLabel(code);
        text->setFont(mono);
        line->addWidget(text, 1);
        auto *copy = new QPushButton();
        copy->setIcon(icons::make(icons::Icon::copy, theme.primary, 18));
        copy->setProperty("kind", "text");
        copy->setToolTip(translate(TR_KEY("invite.copy_code")));
        // The code is copied into the lambda, as the list it comes from is local to this method.
        connect(copy, &QPushButton::clicked, this, [this, code] { m_state->copyCode(code); });
        line->addWidget(copy);
        codeBox->addLayout(line);
        m_copyButtons.push_back(copy);
    }
    box->addWidget(new AppCard(codes));

    // Commission entries, a page at a time: the next page when the list is scrolled to
    // its end, a spinner under the entries meanwhile.
    m_entriesHeading = plainLabel(translate(TR_KEY("invite.commission_detail")), QStringLiteral("font-size:13px; font-weight:700;"));
    box->addWidget(m_entriesHeading);
    auto *entries = new QWidget;
    // Kept as a member so that updateContent() can append further pages without building the rest
    // again.
    m_entries = new QVBoxLayout(entries);
    m_entries->setContentsMargins(0, 0, 0, 0);
    m_entries->setSpacing(12);
    box->addWidget(entries);
    m_moreSpinner = new ActivitySpinner(theme.primary, 22);
    box->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
    m_noMore = plainLabel(translate(TR_KEY("common.no_more")), QStringLiteral("font-size:12px; color:%1;").arg(cssColor(AppTheme::legible(theme.outline, theme.background))));
    m_noMore->setAlignment(Qt::AlignCenter);
    box->addWidget(m_noMore);
    m_list->header()->addWidget(m_content);
    // Adds the entries already loaded and decides which of the heading, the spinner and the end
    // note are visible; up to here all three were only created.
    updateContent();
}

void InvitePage::updateContent() {
    const AppTheme &theme = AppTheme::current();
    if (m_generate) {
        // A disabled button sends no clicks, so a second code cannot be asked for while the first
        // is on its way.
        m_generate->setEnabled(!m_state->generating());
        showBusy(m_generate, m_state->generating(), translate(TR_KEY("invite.generate")), theme.primary, 14);
    }
    if (!m_entries) return;
    const auto &entries = m_state->commissions();
    const QColor green = theme.textIn(AppTheme::accent(AppTheme::Accent::green));
    // Goes on from where the last call stopped: with 10 entries shown and 20 in the state, it adds
    // those at index 10 to 19. This relies on the list only growing at its end between two
    // rebuilds.
    for (; m_shownEntries < entries.size(); ++m_shownEntries) {
        const CommissionEntry &entry = entries[m_shownEntries];
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(plainLabel(formatPanelTime(entry.createdAt), QStringLiteral("font-size:12px; color:%1;").arg(cssColor(theme.onSurfaceMuted))), 1);
        h->addWidget(plainLabel(QStringLiteral("+") + formatAmountCny(entry.getAmount), QStringLiteral("font-weight:600; color:%1;").arg(cssColor(green))));
        m_entries->addWidget(new AppCard(row, QMargins(14, 10, 14, 10)));
    }
    m_entriesHeading->setVisible(!entries.empty());
    m_moreSpinner->setVisible(m_state->loadingMoreCommissions());
    // The end of a list that took more than one page.
    m_noMore->setVisible(!m_state->hasMoreCommissions() && entries.size() > size_t(InviteService::kCommissionPageSize));
    // Put off to the next turn of the event loop, so the check does not start a load from inside
    // the changed signal that led here. With the page as context, the call is dropped if the page
    // is deleted first.
    QTimer::singleShot(0, this, &InvitePage::loadMoreWhenAtEnd);
}

void InvitePage::loadMoreWhenAtEnd() {
    // Scroll signals come in quick succession, so a page already on its way must stop the next
    // request; otherwise the same page could be asked for twice.
    if (!m_entries || !m_state->hasMoreCommissions() || m_state->loadingMoreCommissions()) return;
    const QScrollArea *scroll = m_list->pullList()->scrollArea();
    // Within a quarter of a screen of the end (or a list that does not fill the page).
    // The list's height is asked of its layout, which may not have placed the newest
    // entries yet.
    const int screen = scroll->viewport()->height();
    // With a screen of 800 and a list of 2400, loading starts once the scroll value reaches 1400,
    // as 1400 + 800 meets 2400 - 200. A list 900 high qualifies at value 0. A height of 0 means
    // the page has not been laid out, and nothing can be judged yet.
    if (screen <= 0 || scroll->verticalScrollBar()->value() + screen < scroll->widget()->sizeHint().height() - screen / 4) return;
    // updateContent() repeats the check after adding the new entries, so a tall window is filled
    // page after page until the list reaches past it.
    platform::spawn(m_state->loadMoreCommissions(), QStringLiteral("commission entries"));
}

BottomSheetWrapper *InvitePage::openTransferSheet() {
    auto *sheet = new BottomSheetWrapper({}, true);
    // A child of the sheet, so the raw pointer captured below is good for as long as the sheet's
    // own widgets. The method list is empty because a transfer has none to choose from.
    auto *state = new CommissionSheetState(m_state->balanceFen(), {}, sheet);
    auto *field = new IosStyleInput(translate(TR_KEY("invite.transfer_amount")), false, TextInputAction::done, KeyboardType::number);
    auto *confirm = new SpinnerButton(translate(TR_KEY("common.confirm")));
    sheet->addChild(amountSheetTitle(TR_KEY("invite.transfer")));
    sheet->addChild(balanceBox(state->balanceFen()));
    sheet->addChild(field);
    sheet->addChild(confirm);
    // Shared by the button and the field. The text is read at the moment of sending, so it is the
    // latest one.
    const auto send = [state, field] { platform::spawn(state->transfer(field->text()), QStringLiteral("commission transfer")); };
    connect(confirm, &QPushButton::clicked, sheet, send);
    // Submitting from the field does not pass through the button, so blocking the button would not
    // stop a second transfer; the state is asked here instead.
    field->setOnSubmitted([state, send](const QString &) {
        if (!state->submitting()) send();
    });
    connect(state, &CommissionSheetState::changed, confirm, [state, confirm] {
        confirm->setText(translate(state->submitting() ? TR_KEY("common.loading") : TR_KEY("common.confirm")));
        confirm->setBlocked(state->submitting());
    });
    // Connected before the sheet is shown, so its first toast or result already has a receiver.
    whenDone(state, sheet, m_state, this);
    platform::spawn(showAppBottomSheet(this, sheet), QStringLiteral("transfer sheet"));
    return sheet;
}

// Returns null, after a toast, if the state offers no method list at all. An empty list is a
// different case: the sheet opens, only without method rows.
BottomSheetWrapper *InvitePage::openWithdrawSheet() {
    const std::optional<QStringList> methods = m_state->withdrawMethods();
    if (!methods) {
        AppToast::show(this, ToastKind::info, translate(TR_KEY("invite.withdraw_closed")));
        return nullptr;
    }
    auto *sheet = new BottomSheetWrapper({}, true);
    auto *state = new CommissionSheetState(m_state->balanceFen(), *methods, sheet);
    sheet->addChild(amountSheetTitle(TR_KEY("invite.withdraw")));
    sheet->addChild(balanceBox(state->balanceFen()));
    sheet->addChild(plainLabel(translate(TR_KEY("invite.withdraw")), QStringLiteral("font-size:12px;")));
    std::vector<ChoiceChip *> rows;
    for (const QString &method : *methods) {
        auto *row = new ChoiceChip(method);
        row->setObjectName(QStringLiteral("withdrawMethod"));
        // The state is the context here, so the connection ends with it, and the method name is
        // copied because the loop variable does not last.
        connect(row, &QPushButton::clicked, state, [state, method] { state->chooseMethod(method); });
        sheet->addChild(row);
        rows.push_back(row);
    }
    auto *field = new IosStyleInput(translate(TR_KEY("invite.enter_withdraw_account")), false, TextInputAction::done);
    auto *confirm = new SpinnerButton(translate(TR_KEY("invite.confirm_withdraw")));
    sheet->addChild(field);
    sheet->addChild(confirm);
    // Only the button sends a withdrawal, as the field gets no submit handler here; blocking the
    // button is therefore enough to hold back a second one.
    connect(confirm, &QPushButton::clicked, sheet,
            [state, field] { platform::spawn(state->withdraw(field->text()), QStringLiteral("commission withdrawal")); });
    // rows and methods are captured by value, since both are locals that are gone when the signal
    // arrives. They were filled in the same order, so chip i stands for method i, and comparing
    // names leaves just the chosen one marked.
    connect(state, &CommissionSheetState::changed, confirm, [state, confirm, rows, methods] {
        confirm->setText(translate(state->submitting() ? TR_KEY("settings.submitting") : TR_KEY("invite.confirm_withdraw")));
        confirm->setBlocked(state->submitting());
        for (size_t i = 0; i < rows.size(); ++i) rows[i]->setChosen(state->chosenMethod() == methods->at(qsizetype(i)));
    });
    whenDone(state, sheet, m_state, this);
    platform::spawn(showAppBottomSheet(this, sheet), QStringLiteral("withdraw sheet"));
    // Handed back while the sheet is still open; the outcome reaches the page through whenDone()
    // and not through this pointer.
    return sheet;
}
