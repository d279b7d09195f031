#include "screens/dash/home/home_build_notices.h"

#include "screens/dash/home/notice_carousel_state.h"

#include "components/app_card.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/plan_content.h"
#include "components/pressable.h"

#include "platform/async.h"
#include "platform/plain_tooltip.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

// One dot per notice: the shown page's is long, the others short and faint; a click
// moves to its page.
class NoticeCarousel::Dots : public QWidget {
public:
    explicit Dots(NoticeCarouselState *state) : m_state(state) {
        setFixedHeight(11);
        setCursor(Qt::PointingHandCursor);
    }
    void setColor(const QColor &c) {
        if (c == m_color) return;
        m_color = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double x = left();
        for (int i = 0; i < count(); ++i) {
            QColor c = m_color;
            if (i != m_state->index()) c.setAlphaF(0.25f);
            p.setBrush(c);
            const double w = i == m_state->index() ? 16 : 5;
            p.drawRoundedRect(QRectF(x, 3, w, 5), 2.5, 2.5);
            x += w + kGap;
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        double x = left();
        for (int i = 0; i < count(); ++i) {
            const double w = i == m_state->index() ? 16 : 5;
            if (e->position().x() >= x - kGap / 2 && e->position().x() < x + w + kGap / 2) {
                m_state->showPage(i);
                return;
            }
            x += w + kGap;
        }
    }

private:
    static constexpr double kGap = 5;
    int count() const { return int(m_state->notices().size()); }
    double left() const { return (width() - (16 + (count() - 1) * (5 + kGap))) / 2; }
    NoticeCarouselState *m_state;
    QColor m_color;
};

NoticeCarousel::NoticeCarousel(NoticeCarouselState *state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("noticeCarousel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    m_icon = new HomeIcon(icons::Icon::info, 18);
    h->addWidget(m_icon);
    m_title = new QLabel(row);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(m_title, 1);
    m_arrow = new HomeIcon(icons::Icon::chevronDown, 14);
    h->addWidget(m_arrow);
    m_card = new AppCard(row, QMargins(14, 8, 14, 8));
    column->addWidget(new Pressable(m_card, [this] {
        const auto &list = m_state->notices();
        if (m_state->index() < int(list.size()))
            platform::spawn(showNoticeSheet(this, list[size_t(m_state->index())]), QStringLiteral("[Home] notice"));
    }));
    m_dots = new Dots(state);
    column->addWidget(m_dots);
    connect(state, &NoticeCarouselState::pageChanged, this, &NoticeCarousel::showPage);
}

QString NoticeCarousel::shownTitle() const {
    const auto &list = m_state->notices();
    return m_state->index() < int(list.size()) ? list[size_t(m_state->index())].title.trimmed() : QString();
}

void NoticeCarousel::refresh(const HomeLook &look) {
    const AppTheme &t = look.scheme;
    m_card->setFixedHeight(look.ipx(52));
    QFont f = m_title->font();
    f.setPixelSize(look.ipx(14));
    if (m_title->font() != f) m_title->setFont(f);
    const QString sheet = QStringLiteral("color:%1;").arg(t.onSurface.name(QColor::HexArgb));
    if (m_title->styleSheet() != sheet) m_title->setStyleSheet(sheet);
    m_icon->setColor(AppTheme::legible(t.primary, t.surface, 3.0));
    m_arrow->setColor(t.onSurfaceMuted);
    m_dots->setColor(t.primary);
    m_dots->setVisible(m_state->notices().size() >= 2);
    showPage();
}

void NoticeCarousel::showPage() {
    const auto &list = m_state->notices();
    const QString title = m_state->index() < int(list.size()) ? list[size_t(m_state->index())].title.trimmed() : QString();
    m_title->setToolTip(platform::plainToolTip(title));
    m_title->setText(QFontMetrics(m_title->font()).elidedText(title, Qt::ElideRight, std::max(40, m_title->width())));
    m_dots->update();
}

void NoticeCarousel::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    m_state->pointerEntered();
}

void NoticeCarousel::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    m_state->pointerLeft();
}

QCoro::Task<void> showNoticeSheet(QPointer<QWidget> context, Notice notice) {
    if (!context) co_return;
    const AppTheme &t = AppTheme::current();
    auto *sheet = new BottomSheetWrapper({}, false);
    sheet->setObjectName(QStringLiteral("noticeSheet"));
    const QString title = notice.title.trimmed();
    const QString content = notice.content.trimmed();
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title, sheet);
        heading->setTextFormat(Qt::PlainText);
        heading->setWordWrap(true);
        QFont f = heading->font();
        f.setPixelSize(17);
        f.setWeight(QFont::Bold);
        heading->setFont(f);
        sheet->addChild(heading);
        auto *divider = new QFrame(sheet);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color:%1;").arg(t.outline.name(QColor::HexArgb)));
        sheet->addChild(divider);
    }
    // The panel's text as plain text, its HTML through the renderer's allow-list.
    if (!content.isEmpty()) sheet->addChild(new RichContent(content, t, t.dark, sheet));
    co_await showAppBottomSheet(context, sheet);
}
