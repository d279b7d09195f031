/*
 * The constructor builds the whole widget tree once, and the setters afterwards change only texts,
 * callbacks and the spinner. Widgets added through addChild() go into m_fields, and tabChain()
 * reads that same layout anew on each focus move, so a field added late joins the Tab order
 * without being registered. The back button and Escape both end in close(), while a click and
 * Return both end in the submit button's clicked handler.
 */
#include "components/auth_form_layout.h"

#include "app_theme.h"
#include "components/back_button.h"
#include "components/spinner_button.h"
#include "platform/navigation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

AuthFormLayout::AuthFormLayout(bool showBack, QWidget *parent) : QWidget(parent) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Without the bar m_backButton stays null, and that null is the flag showBack(), tabChain()
    // and keyPressEvent() go by.
    if (showBack) {
        auto *bar = new QWidget(this);
        bar->setFixedHeight(56);
        auto *barLayout = new QHBoxLayout(bar);
        barLayout->setContentsMargins(8, 8, 8, 0);
        m_backButton = new BackButton(bar);
        m_backButton->setObjectName(QStringLiteral("authBack"));
        connect(m_backButton, &QPushButton::clicked, this, &AuthFormLayout::close);
        barLayout->addWidget(m_backButton);
        barLayout->addStretch();
        outer->addWidget(bar);
    }

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from field to field, never to the scrolling frame itself.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    auto *body = new QWidget();
    body->setAutoFillBackground(false);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 16, 24, 16);
    bodyLayout->setSpacing(0);
    // The column is centred vertically in the space it has; taller content scrolls.
    bodyLayout->addStretch(1);
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    m_column = new QWidget(body);
    m_column->setObjectName(QStringLiteral("authColumn"));
    m_column->setMaximumWidth(kMaxColumnWidth);
    m_column->setMinimumWidth(260);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *columnLayout = new QVBoxLayout(m_column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_title = new QLabel(m_column);
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);
    QFont tf = m_title->font();
    tf.setPixelSize(24);
    tf.setWeight(QFont::DemiBold);
    m_title->setFont(tf);
    columnLayout->addWidget(m_title);
    columnLayout->addSpacing(8);
    m_subtitle = new QLabel(m_column);
    m_subtitle->setWordWrap(true);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setProperty("muted", true);
    QFont sf = m_subtitle->font();
    sf.setPixelSize(14);
    m_subtitle->setFont(sf);
    columnLayout->addWidget(m_subtitle);
    columnLayout->addSpacing(28);
    m_fields = new QVBoxLayout();
    m_fields->setSpacing(12);
    m_fields->setContentsMargins(0, 0, 0, 0);
    columnLayout->addLayout(m_fields);
    // With stretches of 1, 100 and 1 the column takes nearly all the width until its maximum stops
    // it, and the side stretches share the rest. With 952 pixels inside the margins the column
    // gets 420 and each side about 266; with 312 it gets about 306.
    row->addWidget(m_column, 100);
    row->addStretch(1);
    bodyLayout->addLayout(row);
    bodyLayout->addStretch(1);
    m_scroll->setWidget(body);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    // The bottom bar: one filled button across the column's width.
    auto *bottom = new QWidget(this);
    auto *bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(24, 8, 24, 16);
    bottomLayout->addStretch(1);
    m_submit = new SpinnerButton(QString(), bottom);
    m_submit->setObjectName(QStringLiteral("authSubmit"));
    m_submit->setMaximumWidth(kMaxColumnWidth);
    m_submit->setMinimumWidth(260);
    m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The same stretches, margins and width limits as the column's row, so the button lines up
    // with the fields; change both places together.
    bottomLayout->addWidget(m_submit, 100);
    bottomLayout->addStretch(1);
    outer->addWidget(bottom);
    connect(m_submit, &QPushButton::clicked, this, [this] {
        if (m_submit->isLoading() || !m_onSubmit) return;
        // Called through a copy, so the callback and its captures stay alive even if it calls
        // setOnSubmit() or destroys this layout while running.
        auto submit = m_onSubmit;
        submit();
    });
}

void AuthFormLayout::setTitle(const QString &title) { m_title->setText(title); }
void AuthFormLayout::setSubtitle(const QString &subtitle) { m_subtitle->setText(subtitle); }
void AuthFormLayout::setSubmitLabel(const QString &label) { m_submit->setText(label); }
void AuthFormLayout::setOnSubmit(std::function<void()> onSubmit) { m_onSubmit = std::move(onSubmit); }
// An empty function restores the default of popping the page in close().
void AuthFormLayout::setOnBack(std::function<void()> onBack) { m_onBack = std::move(onBack); }
void AuthFormLayout::setLoading(bool loading) { m_submit->setLoading(loading); }
bool AuthFormLayout::isLoading() const { return m_submit->isLoading(); }

// The layout makes the child a child of m_column, which then owns it.
void AuthFormLayout::addChild(QWidget *child) { m_fields->addWidget(child); }
void AuthFormLayout::addSpacing(int pixels) { m_fields->addSpacing(pixels); }

// A callback from setOnBack() replaces the navigation entirely. It too runs from a copy, since it
// may destroy this layout.
void AuthFormLayout::close() {
    if (m_onBack) {
        auto back = m_onBack;
        back();
        return;
    }
    // The page is the navigator's direct child that holds this layout.
    auto *nav = platform::Navigator::of(this);
    if (!nav) return;
    // Climbs until the parent is the navigator: if this layout sits in a page, the first step
    // reaches the page and the loop ends there. If the layout is itself the navigator's child, the
    // loop does not run. Only the top page is popped, so a call from a page that is covered by
    // another does not remove the wrong one.
    QWidget *page = this;
    while (page && page->parentWidget() != nav) page = page->parentWidget();
    if (page && nav->top() == page) nav->pop();
}

// Hidden and disabled widgets are listed too; the callers filter them when they pick a target.
QList<QWidget *> AuthFormLayout::tabChain() const {
    QList<QWidget *> chain;
    // A widget with a focus proxy passes its focus on, so listing it as well would give one
    // control two stops.
    auto takes = [](QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); };
    for (int i = 0; i < m_fields->count(); ++i) {
        QWidget *row = m_fields->itemAt(i)->widget();
        // Items from addSpacing() hold no widget.
        if (!row) continue;
        if (takes(row)) chain << row;
        // Children in the order they were made, which is the row's own reading order.
        for (QWidget *w : row->findChildren<QWidget *>())
            if (takes(w)) chain << w;
    }
    // Added without a condition, so the chain is never empty.
    chain << m_submit;
    if (m_backButton) chain << m_backButton;
    return chain;
}

// Qt passes Tab up from the focused widget through its parents, which is how a key pressed in a
// field arrives here.
bool AuthFormLayout::focusNextPrevChild(bool next) {
    const QList<QWidget *> chain = tabChain();
    const qsizetype at = chain.indexOf(window()->focusWidget());
    // The focus is on something outside the chain, so Qt's own order decides.
    if (at < 0) return QWidget::focusNextPrevChild(next);
    for (qsizetype step = 1; step < chain.size(); ++step) {
        // Going back adds the size before subtracting the step, which keeps the index from
        // becoming negative. In a chain of 4 at position 0, forward tries 1, 2, 3 and backward 3,
        // 2, 1; the current widget is not tried.
        QWidget *w = chain[(at + (next ? step : chain.size() - step)) % chain.size()];
        if (w->isVisibleTo(this) && w->isEnabled()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // Reported as handled even when no other widget can take the focus, so it stays where it is
    // instead of leaving the form.
    return true;
}

void AuthFormLayout::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The first field takes the focus unless something on the page already has it.
    QWidget *focused = window()->focusWidget();
    // This runs at every show, so a page that is shown again keeps the focus it had.
    if (focused && isAncestorOf(focused) && focused->isVisible()) return;
    // The submit button follows the fields in the chain, so it gets the focus when no field can
    // take it.
    for (QWidget *w : tabChain()) {
        if (w->isVisibleTo(this) && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

// Receives the keys that the focused child did not accept.
void AuthFormLayout::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && m_backButton) {
        close();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_submit->hasFocus()) {
        // click() emits clicked, so the loading check in the constructor's handler covers the
        // keyboard too.
        m_submit->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
