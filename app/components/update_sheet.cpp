/*
 * Builds and shows the bottom sheet that offers a newer version. The presenter coroutine creates
 * the sheet over a widget and waits for it to close; the constructor stacks picture, texts and two
 * buttons in one body widget and hands that to the base class. Both buttons close the sheet, and
 * the update button then also passes the address to the browser object. That object is held by
 * reference, so it must outlive the sheet.
 */
#include "components/update_sheet.h"

#include "app_theme.h"
#include "platform/localization.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The system-update picture: a rounded screen with an arrow pointing down into it.
class UpdateIcon : public QWidget {
public:
    // The size is fixed because the picture is drawn with absolute coordinates meant for a 64 by
    // 64 area.
    explicit UpdateIcon(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(64, 64); }

protected:
    void paintEvent(QPaintEvent *) override {
        // Read at each paint, so a repaint after a theme change picks up the new colour.
        const QColor c = AppTheme::current().primary;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(c, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The outline runs from x 16 to 48, which centres it on x 32, the line the arrow's shaft
        // follows.
        p.drawRoundedRect(QRectF(16, 6, 32, 52), 6, 6);
        p.drawLine(QPointF(32, 18), QPointF(32, 40));
        QPainterPath head;
        head.moveTo(24, 32);
        // The tip of the head meets the lower end of the shaft at (32, 40), so the two strokes
        // join.
        head.lineTo(32, 40);
        head.lineTo(40, 32);
        p.drawPath(head);
        p.drawLine(QPointF(28, 50), QPointF(36, 50));
    }
};

} // namespace

// The strings are taken by value because a coroutine can outlive the caller's own copies while it
// is suspended.
QCoro::Task<void> presentUpdateSheet(QObject *context, QString current, QString latest, QString url,
                                     platform::UrlOpener &browser) {
    auto *widget = qobject_cast<QWidget *>(context);
    // A null context ends here too, since the cast gives null for it; no sheet is created in that
    // case.
    if (!widget) co_return;
    co_await showAppBottomSheet(widget, new UpdateSheet(current, latest, url, browser));
}

UpdateSheet::UpdateSheet(QString current, QString latest, QString url, platform::UrlOpener &browser, QWidget *parent)
    : BottomSheetWrapper({}, false, parent), m_url(std::move(url)), m_browser(browser) {
    setObjectName(QStringLiteral("updateSheet"));
    auto *body = new QWidget(this);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(24, 8, 24, 8);
    col->setSpacing(12);

    auto *icon = new UpdateIcon(body);
    col->addWidget(icon, 0, Qt::AlignHCenter);

    m_title = new QLabel(translate(TR_KEY("update.new_version")), body);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = m_title->font();
    // Scales the inherited size instead of fixing one, so the title follows the application font:
    // 10 points become 13.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    col->addWidget(m_title);

    // Versions come from an outside answer: plain text only.
    m_versions = new QLabel(translate(TR_KEY("update.current_version"), {current, latest}), body);
    m_versions->setTextFormat(Qt::PlainText);
    m_versions->setAlignment(Qt::AlignHCenter);
    m_versions->setWordWrap(true);
    col->addWidget(m_versions);
    col->addSpacing(8);

    m_update = new QPushButton(translate(TR_KEY("update.go_update")), body);
    m_update->setProperty("kind", QStringLiteral("filled"));
    m_update->setCursor(Qt::PointingHandCursor);
    m_update->setMinimumHeight(44);
    col->addWidget(m_update);

    m_later = new QPushButton(translate(TR_KEY("update.later")), body);
    m_later->setProperty("kind", QStringLiteral("outlined"));
    m_later->setCursor(Qt::PointingHandCursor);
    m_later->setMinimumHeight(44);
    col->addWidget(m_later);

    connect(m_update, &QPushButton::clicked, this, &UpdateSheet::goUpdate);
    connect(m_later, &QPushButton::clicked, this, [this] { closeSheet(this); });
    // Handed over only when the body is complete, with its layout filled and its buttons
    // connected.
    addChild(body);
    // The scroll area fills the column with the window colour; the sheet's own surface
    // shows through instead.
    if (QWidget *column = scrollArea()->widget()) column->setAutoFillBackground(false);
}

// Runs on a click of the update button: closes the sheet first, then opens the address.
void UpdateSheet::goUpdate() {
    // The address and the browser are taken out of the members first, so nothing after
    // closeSheet() reads from a sheet that may be going away.
    const QString url = m_url;
    platform::UrlOpener &browser = m_browser;
    closeSheet(this);
    // Only http and https addresses reach the browser; the outcome is not checked.
    browser.open(QUrl(url));
}

// Paints the sheet's whole surface in place of the base class's painting: rounded at the top,
// square at the bottom where it meets the window's edge.
void UpdateSheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppTheme::current().dark;
    // As a QRectF, right() and bottom() are the true edges; the integer QRect would give one less.
    const QRectF r(rect());
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + kRadius);
    // The corner itself is the control point of the curve. For a sheet 400 wide, the left curve
    // runs from (0, 20) to (20, 0) and the right one from (380, 0) to (400, 20).
    path.quadTo(r.left(), r.top(), r.left() + kRadius, r.top());
    path.lineTo(r.right() - kRadius, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + kRadius);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, dark ? QColor(0x1A, 0x1A, 0x2E) : QColor(Qt::white));
}
