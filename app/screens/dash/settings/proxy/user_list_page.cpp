/*
 * Provides the common frame of a settings page that lists entries with a switch each: top bar,
 * pending banner, empty view and list. The constructor builds these once, with the spinner and the
 * content as two pages of a stack. A derived page then binds its PendingRestart and calls redraw()
 * with fresh rows after each change; redraw() shows or hides the parts and replaces only the rows.
 * The back button goes through requestLeave(), which lets the restart finish or refuse before the
 * page is popped.
 */
#include "screens/dash/settings/proxy/user_list_page.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/app_card.h"
#include "components/app_switch.h"
#include "components/page_scroll.h"
#include "components/page_top_bar.h"
#include "components/pressable.h"
#include "platform/async.h"
#include "platform/navigation.h"
#include "platform/plain_tooltip.h"
#include "screens/dash/settings/proxy/pending_restart.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Works on its own copy of the colour. Alpha runs from 0 to 255, so 36 is about 14 percent.
QColor faint(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// QColor::name() leaves the alpha out, so translucent fills are written in this form; a faint
// black of alpha 36 gives rgba(0,0,0,36).
QString rgba(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QLabel *plain(const QString &text, const QString &style) {
    auto *l = new QLabel(text);
    // Titles and comments can be the user's own text. As plain text a "<b>" in them is shown as
    // typed and not taken for markup.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    return l;
}

} // namespace

QWidget *glyphTile(const QString &glyph, const QColor &color, int size) {
    auto *l = new QLabel(glyph);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setFixedSize(size, size);
    // The tile's fill is translucent, so the glyph's contrast is worked out against what is really
    // seen: the tint laid over the surface colour.
    const QColor text = AppTheme::legible(color, AppTheme::composite(faint(color, 36), AppTheme::current().surface));
    // The glyph grows with the tile in whole pixels: a tile of 32 gives 11, one of 40 gives 13
    // (440 / 32, rounded down).
    l->setStyleSheet(QStringLiteral("background:%1; color:%2; border-radius:8px; font-family:monospace; font-weight:700; font-size:%3px;")
                         .arg(rgba(faint(color, 36)), text.name())
                         .arg(size * 11 / 32));
    return l;
}

UserListPage::UserListPage(UserListTexts texts, QWidget *parent) : QWidget(parent), m_texts(std::move(texts)) {
    const AppTheme &t = AppTheme::current();
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Top bar.
    m_add = new QPushButton(QStringLiteral("+"));
    m_add->setProperty("kind", "text");
    m_add->setStyleSheet(QStringLiteral("font-size:22px;"));
    m_add->setToolTip(m_texts.addTitle);
    // The virtual call is made at the click, when the derived page is complete, so its override
    // runs.
    connect(m_add, &QPushButton::clicked, this, [this] { onAdd(); });
    const PageTopBar bar = pageTopBar(m_texts.title, m_add);
    m_back = bar.back;
    connect(m_back, &QPushButton::clicked, this, &UserListPage::requestLeave);
    outer->addLayout(bar.layout);

    // The order of the two pages is fixed: index 0 is the spinner, index 1 the content. redraw()
    // and the three functions that report what is shown rely on these numbers.
    m_body = new QStackedWidget;
    auto *loadingBox = new QWidget;
    auto *lb = new QVBoxLayout(loadingBox);
    lb->addWidget(new ActivitySpinner(t.primary, 28), 0, Qt::AlignCenter);
    m_body->addWidget(loadingBox);

    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(20, 8, 20, 24);
    col->setSpacing(10);

    // The pending banner.
    m_banner = new QFrame;
    m_banner->setObjectName(QStringLiteral("pendingBanner"));
    // The selector limits the fill to the frame itself; without it the labels and the button
    // inside would take on the background as well.
    m_banner->setStyleSheet(QStringLiteral("#pendingBanner { background:%1; border-radius:12px; }").arg(rgba(faint(t.primary, 30))));
    auto *bh = new QHBoxLayout(m_banner);
    bh->setContentsMargins(12, 8, 8, 8);
    bh->addWidget(plain(QStringLiteral("ⓘ"), QStringLiteral("color:%1; font-size:16px;")
                                                 .arg(AppTheme::legible(t.primary, AppTheme::composite(faint(t.primary, 30), t.background)).name())));
    auto *pendingText = plain(m_texts.pending, QStringLiteral("font-size:13px;"));
    pendingText->setWordWrap(true);
    bh->addWidget(pendingText, 1);
    m_apply = new QPushButton(m_texts.apply);
    m_apply->setProperty("kind", "filled");
    m_apply->setMinimumWidth(72);
    // The restart is bound only after this constructor has run, so the pointer is looked up at the
    // click and tested.
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (m_restart) platform::spawn(m_restart->apply(), QStringLiteral("[Settings] applying changes"));
    });
    // Shares the button's place in the row: redraw() shows one or the other, depending on whether
    // a restart is running.
    m_applySpinner = new ActivitySpinner(t.primary, 18);
    bh->addWidget(m_apply);
    bh->addWidget(m_applySpinner);
    col->addWidget(m_banner);

    // The empty view.
    m_empty = new QWidget;
    auto *ec = new QVBoxLayout(m_empty);
    ec->setContentsMargins(16, 48, 16, 16);
    ec->setSpacing(10);
    ec->addWidget(plain(m_texts.emptyGlyph, QStringLiteral("font-size:48px; color:%1;").arg(AppTheme::current().mutedText().name())), 0, Qt::AlignHCenter);
    ec->addWidget(plain(m_texts.empty, QStringLiteral("font-size:16px; font-weight:600;")), 0, Qt::AlignHCenter);
    auto *emptyHint = plain(m_texts.emptyHint, QStringLiteral("font-size:13px; color:%1;").arg(AppTheme::current().mutedText().name()));
    emptyHint->setWordWrap(true);
    emptyHint->setAlignment(Qt::AlignCenter);
    ec->addWidget(emptyHint);
    auto *addFirst = new QPushButton(QStringLiteral("+  ") + m_texts.addTitle);
    addFirst->setProperty("kind", "filled");
    connect(addFirst, &QPushButton::clicked, this, [this] { onAdd(); });
    ec->addWidget(addFirst, 0, Qt::AlignHCenter);
    col->addWidget(m_empty);

    // The list.
    m_listBox = new QWidget;
    auto *lc = new QVBoxLayout(m_listBox);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(8);
    auto *cardBody = new QWidget;
    // The one layout that redraw() empties and refills. The card around it and the hint below it
    // stay for the life of the page.
    m_listColumn = new QVBoxLayout(cardBody);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(0);
    lc->addWidget(new AppCard(cardBody, QMargins(0, 4, 0, 4)));
    auto *hint = plain(m_texts.hint, QStringLiteral("font-size:12px; color:%1;").arg(AppTheme::current().mutedText().name()));
    hint->setWordWrap(true);
    hint->setContentsMargins(6, 0, 6, 0);
    lc->addWidget(hint);
    col->addWidget(m_listBox);
    // Takes up the spare height, so a short list stays at the top.
    col->addStretch(1);
    m_body->addWidget(pageScrollArea(content));
    outer->addWidget(m_body, 1);
}

// Tests isHidden() and not isVisible(), because the latter is false as long as the page itself is
// not on screen, whatever redraw() has set.
bool UserListPage::bannerShown() const { return m_body->currentIndex() == 1 && !m_banner->isHidden(); }
bool UserListPage::emptyShown() const { return m_body->currentIndex() == 1 && !m_empty->isHidden(); }
bool UserListPage::loadingShown() const { return m_body->currentIndex() == 0; }

void UserListPage::requestLeave() {
    QPointer<UserListPage> self(this);
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures live in the lambda object, which is gone once this statement ends, possibly
    // before the wait is over.
    platform::spawn([](QPointer<UserListPage> self) -> QCoro::Task<void> {
        if (!self->m_restart) co_return;
        auto leave = self->m_restart->leave();
        const bool mayClose = co_await std::move(leave);
        // The page may have been destroyed during the wait, so the pointer is tested before any
        // further use. A false answer from leave() keeps the page open.
        if (!self || !mayClose) co_return;
        if (auto *nav = platform::Navigator::of(self)) {
            // Another page may have come on top, or this one may have gone already; popping
            // without the test would close the wrong page.
            if (nav->top() == self) nav->pop();
        }
    }(self), QStringLiteral("[Settings] leaving a page"));
}

void UserListPage::redraw(bool loading, bool pending, bool applying, const QList<UserListRow> &rows) {
    m_body->setCurrentIndex(loading ? 0 : 1);
    // Nothing is added before the stored list is there (the load would replace it).
    m_add->setEnabled(!loading);
    // The stack shows the spinner then, so the old content is left alone until real rows arrive.
    if (loading) return;
    m_banner->setVisible(pending);
    m_apply->setVisible(!applying);
    m_apply->setEnabled(!applying);
    m_applySpinner->setVisible(applying);
    m_empty->setVisible(rows.isEmpty());
    m_listBox->setVisible(!rows.isEmpty());
    // takeAt() only detaches the item, so item and widget are both disposed of here. The widget
    // needs deleteLater(), because a row's own switch can lead here: its callback changes the
    // state, which redraws the page while the switch's handler is still running.
    while (QLayoutItem *item = m_listColumn->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    // Both lists point into the rows just discarded and have to be emptied before makeRow() fills
    // them again.
    m_switches.clear();
    m_rows.clear();
    for (int i = 0; i < rows.size(); ++i) {
        // Lines go between rows only: three rows give two lines, five widgets in all. A row's
        // place in the layout is therefore not its index; m_rows and m_switches hold that.
        if (i > 0) {
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background:%1; border:none;").arg(rgba(faint(AppTheme::current().outline, 90))));
            m_listColumn->addWidget(line);
        }
        m_listColumn->addWidget(makeRow(rows[i]));
    }
}

// Puts the tappable body and the switch side by side and records both, so entry i of m_rows and of
// m_switches belongs to rows[i] as long as redraw() calls this in order.
QWidget *UserListPage::makeRow(const UserListRow &row) {
    const AppTheme &t = AppTheme::current();
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 14, 0);
    h->setSpacing(8);

    auto *body = new QWidget;
    auto *bh = new QHBoxLayout(body);
    bh->setContentsMargins(14, 10, 0, 10);
    bh->setSpacing(12);
    bh->addWidget(glyphTile(row.glyph, t.primary), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *title = plain(QString(), row.monospaceTitle ? QStringLiteral("font-family:monospace; font-size:14px;")
                                                      : QStringLiteral("font-size:14px; font-weight:600;"));
    title->setMinimumWidth(40);
    // The title's own width is ignored in the layout, so a long one cannot push the badge or the
    // switch out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The shown text is cut at 180 pixels with an ellipsis; the tooltip carries the whole title.
    title->setText(title->fontMetrics().elidedText(row.title, Qt::ElideRight, 180));
    title->setToolTip(platform::plainToolTip(row.title));
    line->addWidget(title, 1);
    const AppTheme::Tint badgeTint = t.tint(row.badgeColor);
    auto *badge = plain(row.badge, QStringLiteral("color:%1; background:%2; border-radius:6px; padding:1px 6px; font-size:11px; font-weight:600;")
                                       .arg(badgeTint.text.name(), rgba(badgeTint.fill)));
    line->addWidget(badge, 0);
    texts->addLayout(line);
    auto *sub = plain(row.subtitle, QStringLiteral("font-size:12px; color:%1;").arg(AppTheme::current().mutedText().name()));
    sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(sub);
    if (!row.warning.isEmpty()) {
        auto *warn = plain(row.warning, QStringLiteral("font-size:11px; color:%1;").arg(t.error.name()));
        warn->setWordWrap(true);
        texts->addWidget(warn);
    }
    bh->addLayout(texts, 1);
    // Only the body is wrapped, so a press on the switch does not also open the entry.
    auto *tap = new Pressable(body, row.onTap);
    // A switched-off entry is drawn faint, its switch is not.
    tap->setChildOpacity(row.enabled ? 1.0 : 0.4);
    h->addWidget(tap, 1);

    // Copied out because the row belongs to the caller's list, which may be gone when the switch
    // is used.
    auto onToggle = row.onToggle;
    const bool enabled = row.enabled;
    // Asks for the opposite of the state the row was drawn with: an enabled row calls
    // onToggle(false). This stays right because the change brings a redraw, and with it a new
    // switch holding the new state.
    auto *sw = new AppSwitch([onToggle, enabled] {
        if (onToggle) onToggle(!enabled);
    });
    sw->set(row.enabled, true);
    h->addWidget(sw, 0, Qt::AlignVCenter);
    m_switches << sw;
    m_rows << tap;
    return w;
}
