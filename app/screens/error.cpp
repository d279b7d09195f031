/*
 * Builds the start-up error page as one scrolling column and draws its icon. The constructor
 * creates the widgets without their translated texts, and retranslate() fills them in, first at
 * the end of construction and then at each language change. Retry and contact buttons exist only
 * under their conditions, so their pointers stay null otherwise and are tested wherever they are
 * used. The buttons call functions handed in from outside, open the support chat, or copy the log.
 */
#include "screens/error.h"

#include "app_theme.h"
#include "components/page_scroll.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/crisp_helper.h"
#include "services/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Made empty; retranslate() sets the text. Plain text format keeps a "<" in a translation from
// being read as markup.
QLabel *bullet(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

OfflineIcon::OfflineIcon(int size, QWidget *parent) : QWidget(parent) { setFixedSize(size, size); }

// All measures are fractions of the width, so the drawing scales with the size given to the
// constructor. The order matters: arcs and dot first, then the gap, then the slash on top.
void OfflineIcon::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = AppTheme::current().error;
    const double s = width();
    const double stroke = s * 0.085;
    const QPointF base(s / 2, s * 0.80);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Three arcs above a dot, like a Wi-Fi signal.
    for (int i = 1; i <= 3; ++i) {
        // The radii grow evenly: at size 56 they are 9.52, 17.92 and 26.32, all centred on the
        // dot.
        const double r = s * 0.15 * i + s * 0.02;
        QRectF box(base.x() - r, base.y() - r, 2 * r, 2 * r);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
        // starts at 45 degrees and spans 90, a quarter circle opening upwards.
        p.drawArc(box, 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(base, stroke * 0.85, stroke * 0.85);
    // The slash, with a gap in the page colour so it reads over the arcs.
    const QPointF a(s * 0.16, s * 0.12), b(s * 0.84, s * 0.88);
    // The gap line is wider than the slash and shifted up and to the right by three quarters of a
    // stroke, so the cleared strip shows along that side only; the slash drawn next covers the
    // rest.
    p.setPen(QPen(AppTheme::current().background, stroke * 1.3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a + QPointF(stroke * 0.75, -stroke * 0.75), b + QPointF(stroke * 0.75, -stroke * 0.75));
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
}

ErrorScreen::ErrorScreen(QString message, std::function<void()> onRetry, QWidget *parent)
    : ErrorScreen(ErrorScreenKind::unreachable, std::move(message), std::move(onRetry), parent) {}

// The message is moved into m_message before the body runs, so the label below has to read the
// member and not the emptied parameter.
ErrorScreen::ErrorScreen(ErrorScreenKind kind, QString message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_message(std::move(message)), m_onRetry(std::move(onRetry)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget;
    body->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(pageScrollArea(body, this));
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(28, 24, 28, 24);
    col->setSpacing(0);
    // Together with the stretch at the end of the column, this centres the content vertically when
    // the window is taller than it.
    col->addStretch(1);

    col->addWidget(new OfflineIcon(56, body), 0, Qt::AlignHCenter);
    col->addSpacing(18);

    m_title = new QLabel(body);
    m_title->setAlignment(Qt::AlignCenter);
    QFont tf = m_title->font();
    // Scaled from the label's own font, so the title follows the application's base size.
    tf.setPointSizeF(tf.pointSizeF() * 1.55);
    tf.setBold(true);
    m_title->setFont(tf);
    m_title->setWordWrap(true);
    col->addWidget(m_title);
    col->addSpacing(8);

    m_messageLabel = new QLabel(m_message, body);
    // The message comes from the caller and is shown literally, not guessed to be rich text.
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setProperty("muted", true);
    // The set-up hint names files and settings a reader may want to copy.
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(m_messageLabel);
    col->addSpacing(20);

    // Has to run before the spacing tests below, because it is what sets m_retry; on the other
    // kind both m_retry and m_tipLabels stay empty.
    if (kind == ErrorScreenKind::unreachable) addTipsAndRetry(body, col);

    if (CrispHelper::isEnabled()) {
        if (m_retry) col->addSpacing(10);
        m_contact = new QPushButton(body);
        m_contact->setProperty("kind", "outlined");
        connect(m_contact, &QPushButton::clicked, this,
                [this] { platform::spawn(CrispHelper::open(this), QStringLiteral("support chat")); });
        col->addWidget(m_contact);
    }

    // The gap is added only if a button stands above; without one, the 20 pixels after the message
    // already separate it.
    if (m_retry || m_contact) col->addSpacing(10);
    m_copyLog = new QPushButton(body);
    m_copyLog->setProperty("kind", "outlined");
    connect(m_copyLog, &QPushButton::clicked, this, &ErrorScreen::copyLog);
    col->addWidget(m_copyLog);

    col->addSpacing(10);
    m_close = new QPushButton(body);
    m_close->setProperty("kind", "danger");
    // m_exit is read at the click, not here, so a function given to setProcessExit() after
    // construction still counts.
    connect(m_close, &QPushButton::clicked, this, [this] {
        // Quits at once: start-up already reset the proxy and stopped any core.
        if (m_exit) m_exit(0);
        else QCoreApplication::exit(0);
    });
    col->addWidget(m_close);
    col->addStretch(1);

    for (auto *b : {m_retry, m_contact, m_copyLog, m_close})
        if (b) b->setCursor(Qt::PointingHandCursor);

    // Needs the title, the copy button and the close button to exist, as it uses those three
    // without a null test.
    retranslate();
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &ErrorScreen::retranslate);
}

void ErrorScreen::addTipsAndRetry(QWidget *body, QVBoxLayout *col) {
    const AppTheme &theme = AppTheme::current();
    auto *tips = new QFrame(body);
    // The style sheet selects by this name, so the background applies to the frame and is not
    // inherited by the labels inside it.
    tips->setObjectName(QStringLiteral("tipsBox"));
    QColor faint = theme.onSurface;
    faint.setAlphaF(theme.dark ? 0.07f : 0.045f);
    tips->setStyleSheet(QStringLiteral("#tipsBox { background: rgba(%1,%2,%3,%4); border-radius: 12px; }")
                            .arg(faint.red())
                            .arg(faint.green())
                            .arg(faint.blue())
                            .arg(faint.alpha()));
    auto *tipsCol = new QVBoxLayout(tips);
    tipsCol->setContentsMargins(16, 14, 16, 14);
    tipsCol->setSpacing(6);
    m_tipsHeading = new QLabel(tips);
    QFont hf = m_tipsHeading->font();
    hf.setBold(true);
    m_tipsHeading->setFont(hf);
    tipsCol->addWidget(m_tipsHeading);
    // The fourth tip is about contacting support and is shown only when the chat is enabled. Its
    // text must stay last in retranslate(), where texts are matched to labels by position.
    const int tipCount = CrispHelper::isEnabled() ? 4 : 3;
    for (int i = 0; i < tipCount; ++i) {
        // A hanging bullet: wrapped lines stay aligned with the text.
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *dot = new QLabel(QStringLiteral("•"), tips);
        dot->setProperty("muted", true);
        dot->setAlignment(Qt::AlignTop);
        row->addWidget(dot, 0, Qt::AlignTop);
        auto *l = bullet(tips);
        l->setProperty("muted", true);
        m_tipLabels.push_back(l);
        row->addWidget(l, 1);
        tipsCol->addLayout(row);
    }
    col->addWidget(tips);
    col->addSpacing(24);

    m_retry = new QPushButton(body);
    m_retry->setProperty("kind", "filled");
    m_retry->setMinimumHeight(48);
    // An empty callback makes the click do nothing; calling an empty std::function would throw.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_onRetry) m_onRetry();
    });
    col->addWidget(m_retry);
}

QString ErrorScreen::title() const { return m_title->text(); }

// Leaves the message label alone: its text was translated by the caller and no key for it is kept
// here.
void ErrorScreen::retranslate() {
    m_title->setText(m_kind == ErrorScreenKind::unreachable ? translate(QStringLiteral("error_page.title"))
                                                            : translate(QStringLiteral("error_page.no_panel_title")));
    if (m_tipsHeading) m_tipsHeading->setText(translate(QStringLiteral("error_page.try_following")));
    const QString tipTexts[] = {translate(QStringLiteral("error_page.tip_wifi")),
                                translate(QStringLiteral("error_page.tip_browser")),
                                translate(QStringLiteral("error_page.tip_vpn")),
                                translate(QStringLiteral("error_page.tip_contact"))};
    // Runs over the labels, not the texts: with three labels the fourth text is unused, and with
    // none the loop does nothing. More than four labels would read past the array.
    for (size_t i = 0; i < m_tipLabels.size(); ++i) m_tipLabels[i]->setText(tipTexts[i]);
    if (m_retry) m_retry->setText(translate(QStringLiteral("common.retry")));
    if (m_contact) m_contact->setText(translate(QStringLiteral("error_page.contact_support")));
    m_copyLog->setText(translate(QStringLiteral("error_page.copy_log")));
    m_close->setText(translate(QStringLiteral("error_page.close_app")));
}

// Read back from the labels, so the answer is in the language now shown.
QStringList ErrorScreen::tips() const {
    QStringList out;
    for (auto *l : m_tipLabels) out << l->text();
    return out;
}

// With nothing to export, the clipboard keeps its former content.
void ErrorScreen::copyLog() {
    const std::optional<QString> text = LogBuffer::instance().exportCompressed();
    if (!text) {
        AppToast::info(this, translate(QStringLiteral("error_page.no_log")));
        return;
    }
    QApplication::clipboard()->setText(*text);
    AppToast::success(this, translate(QStringLiteral("error_page.log_copied")));
}

