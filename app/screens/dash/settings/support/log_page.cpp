/*
 * Draws a log snapshot held by the state object as one text document, or a centred message when
 * there are no entries. The buttons act only on the state, and its changed signal leads back to
 * render, which rebuilds the whole document. Colours and fonts are written into the text itself,
 * so a theme change needs restyle for the widgets and render for the rows. Each entry is exactly
 * one text block, which lets letterColour find a row by its block number.
 */
#include "screens/dash/settings/support/log_page.h"

#include "app_theme.h"
#include "components/icons.h"
#include "components/page_top_bar.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/theme_prefs.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QColor mutedColour() {
    const AppTheme &t = AppTheme::current();
    // A theme may leave its muted colour unset; the normal text colour then stands in.
    return t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface;
}

QToolButton *iconButton(QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(20, 20));
    return b;
}

} // namespace

QColor LogPage::levelColour(LogLevel level) {
    const AppTheme &t = AppTheme::current();
    switch (level) {
    case LogLevel::error: return t.textIn(AppTheme::accent(AppTheme::Accent::red));
    case LogLevel::warning: return t.textIn(AppTheme::accent(AppTheme::Accent::amber));
    case LogLevel::info: return t.primaryText;
    // The remaining levels share the muted colour of the time stamp, so they stand back behind
    // info, warnings and errors.
    default: return mutedColour();
    }
}

LogPage::LogPage(QWidget *parent) : QWidget(parent), m_state(new LogPageState(this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *buttons = new QWidget;
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(4);
    m_copy = iconButton(buttons);
    m_clear = iconButton(buttons);
    buttonRow->addWidget(m_copy);
    buttonRow->addWidget(m_clear);
    const PageTopBar bar = translatedPageTopBar(this, TR_KEY("settings.debug_log"), buttons);
    m_title = bar.title;
    outer->addLayout(bar.layout);

    m_body = new QStackedWidget(this);
    m_empty = new QLabel(m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setWordWrap(true);
    m_list = new QTextEdit(m_body);
    m_list->setReadOnly(true);
    m_list->setAcceptRichText(false);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_list->document()->setDocumentMargin(12);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_list);
    outer->addWidget(m_body, 1);

    // The button floats over the list outside the layout, and placeRefreshButton positions it on
    // each resize. Its 40 by 40 size and the 20 px radius set in restyle make it a circle.
    m_refresh = iconButton(this);
    m_refresh->setAutoRaise(false);
    m_refresh->setFixedSize(40, 40);
    m_refresh->raise();

    connect(m_copy, &QToolButton::clicked, m_state, &LogPageState::copyAll);
    connect(m_clear, &QToolButton::clicked, m_state, &LogPageState::clearAll);
    connect(m_refresh, &QToolButton::clicked, m_state, &LogPageState::refresh);
    connect(m_state, &LogPageState::changed, this, &LogPage::render);
    connect(m_state, &LogPageState::toastRequested, this, [this](ToastKind kind, const QString &text) { AppToast::show(this, kind, text); });
    // The rows keep the colours they were inserted with, so they are drawn again after the
    // restyle. A language change needs only restyle, as the rows hold no translated text.
    connect(&ThemePrefs::themeNotifier(), &ThemeNotifier::changed, this, [this] {
        restyle();
        render();
    });
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &LogPage::restyle);
    restyle();
    // This comes last because the constructor never calls render itself: the first rows depend on
    // the changed connection made above.
    m_state->refresh();
}

// Sets everything that depends on theme or language. The icons are drawn in a theme colour, so
// they have to be made anew and not just recoloured.
void LogPage::restyle() {
    const AppTheme &t = AppTheme::current();
    m_copy->setIcon(icons::make(icons::Icon::copy, t.onSurface, 20));
    m_copy->setToolTip(translate(QStringLiteral("settings.copy_all")));
    m_clear->setIcon(icons::make(icons::Icon::trash, t.onSurface, 20));
    m_clear->setToolTip(translate(QStringLiteral("settings.clear_log")));
    m_refresh->setIcon(icons::make(icons::Icon::refresh, t.onPrimary, 20));
    m_refresh->setStyleSheet(QStringLiteral("QToolButton { background:%1; border:none; border-radius:20px; }").arg(t.primary.name()));
    m_empty->setText(translate(QStringLiteral("error_page.no_log")));
    m_empty->setStyleSheet(QStringLiteral("color:%1;").arg(t.onSurfaceMuted.name()));
    m_list->setStyleSheet(QStringLiteral("QTextEdit { background:transparent; color:%1; }").arg(t.onSurface.name()));
}

void LogPage::render() {
    const QList<LogEntry> &entries = m_state->entries();
    m_body->setCurrentWidget(entries.isEmpty() ? static_cast<QWidget *>(m_empty) : m_list);
    QTextDocument *doc = m_list->document();
    // Clearing comes before the early return, so no old rows stay in the document behind the empty
    // message.
    doc->clear();
    if (entries.isEmpty()) return;

    QFont small = font();
    // Rows are a little smaller than the page's font: 10 pt becomes 8.5 pt. The fixed font for the
    // time takes the same size.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    doc->setDefaultFont(small);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(small.pointSizeF());
    QFont bold = small;
    bold.setBold(true);

    QTextCharFormat timeFormat;
    timeFormat.setFont(fixed);
    timeFormat.setForeground(mutedColour());
    QTextCharFormat messageFormat;
    messageFormat.setFont(small);
    messageFormat.setForeground(AppTheme::current().onSurface);
    // The message wraps under itself, not under the time and letter.
    const qreal indent = QFontMetricsF(fixed).horizontalAdvance(QStringLiteral("00:00:00 ")) +
                         QFontMetricsF(bold).horizontalAdvance(QStringLiteral("W "));
    // The margin moves the whole block right by the width of time and letter, and the equal
    // negative indent pulls only its first line back. With an indent of 80, the first line starts
    // at 0 and wrapped lines at 80.
    QTextBlockFormat block;
    block.setLeftMargin(indent);
    block.setTextIndent(-indent);
    block.setBottomMargin(3);

    QTextCursor cursor(doc);
    // Grouping the insertions makes the document treat them as one change, which matters for a
    // long log.
    cursor.beginEditBlock();
    bool first = true;
    for (const LogEntry &e : entries) {
        // A cleared document still holds one empty block. The first entry takes it over; inserting
        // a block there would leave a blank row on top and shift every row number by one.
        if (first) cursor.setBlockFormat(block);
        else cursor.insertBlock(block);
        first = false;
        cursor.insertText(e.timeStr() + QLatin1Char(' '), timeFormat);
        QTextCharFormat letter;
        letter.setFont(bold);
        letter.setForeground(levelColour(e.level));
        cursor.insertText(QString(logformat::levelLetter(e.level)) + QLatin1Char(' '), letter);
        // The lines of one message stay in its row; the text is never read as markup.
        QString message = e.message;
        // A plain line feed would start a new block, which would break the match of row and block
        // number and lose the hanging indent.
        message.replace(QLatin1Char('\n'), QChar::LineSeparator);
        cursor.insertText(message, messageFormat);
    }
    cursor.endEditBlock();
    // The newest entry in view, once the list has laid out the new text.
    QPointer<QTextEdit> list(m_list);
    // A zero timer runs when control returns to the event loop. The scroll bar's maximum is read
    // only then, as before the layout it may still belong to the old text.
    QTimer::singleShot(0, m_list, [list] {
        if (list) list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    });
}

QString LogPage::shownText() const {
    // The stack decides what counts as shown, so nothing is reported while the empty message is in
    // front.
    if (m_body->currentWidget() != m_list) return QString();
    return m_list->document()->toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
}

QString LogPage::title() const { return m_title->text(); }

bool LogPage::showsEmptyText() const { return m_body->currentWidget() == m_empty; }

QColor LogPage::letterColour(int row) const {
    const QTextBlock b = m_list->document()->findBlockByNumber(row);
    if (!b.isValid()) return {};
    // The letter follows the time and its blank.
    QTextCursor c(b);
    // A cursor's charFormat describes the character before it. With an eight-character time,
    // positions 0 to 7 hold the time, 8 the blank and 9 the letter, so the cursor stands at 10. A
    // change to the row's prefix in render must change this number too.
    c.setPosition(b.position() + 10);
    return c.charFormat().foreground().color();
}

void LogPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeRefreshButton();
}

void LogPage::placeRefreshButton() {
    // The button keeps 20 px from the right edge and 24 px from the bottom: in a 400 by 600 page
    // its corner is at 340, 536.
    m_refresh->move(width() - m_refresh->width() - 20, height() - m_refresh->height() - 24);
    m_refresh->raise();
}
