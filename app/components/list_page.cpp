/*
 * Switches a page between a spinner, an error view and a list according to its ListPageState. The
 * constructor builds all the views once; after that each change of the state runs refresh(), which
 * only sets texts and visibility. Retry and pulling both start the state's load, whose result
 * comes back through the same signal. The page keeps a plain pointer to the state, so the state
 * has to live as long as the page is in use.
 */
#include "components/list_page.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/list_page_state.h"
#include "components/pull_refresh.h"
#include "platform/async.h"
#include "platform/localization.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The error mark: a ring with an exclamation mark.
class ErrorIcon : public QWidget {
public:
    explicit ErrorIcon(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override {
        const QColor c = AppTheme::current().error;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The ring's path runs from 4 to 44 and the pen adds 1.5 outside it, so it ends at 45.5,
        // within the 48 pixel widget.
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4, 4, 40, 40));
        p.drawLine(QPointF(24, 14), QPointF(24, 27));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(24, 34), 2.2, 2.2);
    }
};

QLabel *centredText(QWidget *parent) {
    auto *label = new QLabel(parent);
    // Plain text shows any markup in an error message literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ListPage::ListPage(ListPageState *state, QString emptyKey, QWidget *parent)
    : QWidget(parent), m_state(state), m_emptyKey(std::move(emptyKey)) {
    m_views = new QStackedLayout(this);

    // The loading view: a spinner and nothing else, no pull header.
    auto *loading = new QWidget(this);
    auto *loadingBox = new QVBoxLayout(loading);
    loadingBox->addWidget(new ActivitySpinner(AppTheme::current().primary, 32, loading), 0, Qt::AlignCenter);
    // Added first, so this is index 0 of the stack and the pull control is index 1. refresh() and
    // the shows...() methods rely on that order.
    m_views->addWidget(loading);

    auto *content = new QWidget();
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(0);

    // The error view sits inside the pull control too, so pulling it loads again.
    m_errorView = new QWidget(content);
    m_errorView->setMinimumHeight(300);
    auto *errorBox = new QVBoxLayout(m_errorView);
    errorBox->setContentsMargins(24, 60, 24, 0);
    errorBox->setSpacing(12);
    errorBox->addWidget(new ErrorIcon(m_errorView), 0, Qt::AlignHCenter);
    m_errorText = centredText(m_errorView);
    errorBox->addWidget(m_errorText);
    m_errorHint = centredText(m_errorView);
    m_errorHint->setProperty("muted", true);
    m_errorHint->hide();
    errorBox->addWidget(m_errorHint);
    m_retry = new QPushButton(m_errorView);
    m_retry->setProperty("kind", "text");
    m_retry->setCursor(Qt::PointingHandCursor);
    errorBox->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorBox->addStretch(1);
    connect(m_retry, &QPushButton::clicked, this, [this] { platform::spawn(m_state->load(), QStringLiteral("list retry")); });
    m_column->addWidget(m_errorView);

    m_listView = new QWidget(content);
    auto *list = new QVBoxLayout(m_listView);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // Header, empty text and rows share one parent, so an error hides them together, while an
    // empty result leaves the header in place.
    m_header = new QVBoxLayout();
    m_header->setSpacing(6);
    list->addLayout(m_header);
    m_emptyText = centredText(m_listView);
    m_emptyText->setProperty("muted", true);
    m_emptyText->setMinimumHeight(300);
    list->addWidget(m_emptyText);
    m_rows = new QVBoxLayout();
    m_rows->setSpacing(10);
    list->addLayout(m_rows);
    m_column->addWidget(m_listView);
    m_column->addStretch(1);

    m_pull = new PullToRefresh(content, [this] { return m_state->load(); }, this);
    m_views->addWidget(m_pull);

    connect(m_state, &ListPageState::changed, this, &ListPage::refresh);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &ListPage::retranslate);
    // Sets the first texts and the first view, since no signal has arrived yet; the state may
    // already be loading or filled.
    retranslate();
    refresh();
}

void ListPage::setErrorHint(QString key) {
    // An empty key brings the retry button back, because refresh() shows either the hint or the
    // button.
    m_hintKey = std::move(key);
    retranslate();
    refresh();
}

void ListPage::clearRows() {
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Deleting the layout item does not delete its widget, so the widget is released
        // separately. The delay lets a row's own signal handler finish when it is what caused the
        // redraw. Only widgets placed directly in rows() are released, not those of a nested
        // layout.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
}

bool ListPage::showsLoading() const { return m_views->currentIndex() == 0; }

// isHidden() tells whether the view itself was hidden, so the answer holds even while the page is
// not on screen.
bool ListPage::showsError() const { return m_views->currentIndex() == 1 && !m_errorView->isHidden(); }

// The list view is tested as well: with an error and no rows the empty text is not hidden itself,
// but its parent is.
bool ListPage::showsEmpty() const { return m_views->currentIndex() == 1 && !m_listView->isHidden() && !m_emptyText->isHidden(); }

void ListPage::retranslate() {
    m_retry->setText(translate(TR_KEY("common.retry")));
    m_errorHint->setText(m_hintKey.isEmpty() ? QString() : translate(m_hintKey));
    m_emptyText->setText(translate(m_emptyKey));
}

void ListPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_errorText->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppTheme::current().error)));
}

void ListPage::refresh() {
    // The views behind the spinner are updated during a load too, so the right one is ready when
    // index 1 returns.
    m_views->setCurrentIndex(m_state->loading() ? 0 : 1);
    const bool error = m_state->errorText().has_value();
    m_errorView->setVisible(error);
    m_listView->setVisible(!error);
    m_errorText->setText(m_state->errorText().value_or(QString()));
    m_errorText->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppTheme::current().error)));
    m_errorHint->setVisible(!m_hintKey.isEmpty());
    m_retry->setVisible(m_hintKey.isEmpty());
    // Set regardless of an error, since the hidden list view already covers that case.
    m_emptyText->setVisible(m_state->empty());
}
