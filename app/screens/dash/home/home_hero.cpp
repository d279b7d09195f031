/*
 * Paints the headline and cross-fades it when its text changes. set() keeps the outgoing text and
 * colour and starts the animation, whose value changes ask for repaints; paintEvent() reads the
 * progress and blends both texts by it. While the animation is not running the progress counts as
 * 1, so the current text is drawn alone.
 */
#include "screens/dash/home/home_hero.h"

#include "components/animation_ticker.h"

#include <QFontMetricsF>
#include <QPainter>

HeroText::HeroText(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("hero"));
    m_fade.setDuration(kFadeMs);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void HeroText::set(const QString &text, const QColor &color, const HomeLook &look) {
    QFont f = font();
    f.setPixelSize(std::max(1, look.ipx(34)));
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    // The font carries the scale, so a new pixel size gets past this check, while a repeated
    // refresh with equal values ends here without a repaint.
    if (text == m_text && color == m_color && f == m_font) return;
    m_font = f;
    setMinimumHeight(int(QFontMetricsF(f).height() * 1.1 + 0.5));
    if (text != m_text) {
        m_old = m_text;
        // Saved before m_color is overwritten below, so the old text fades out in its own colour.
        m_oldColor = m_color;
        m_text = text;
        // Painted, not a label: the headline is read out by its accessible name.
        setAccessibleName(text);
        if (m_old.isEmpty() || !AnimationTicker::onScreen(this)) m_fade.stop();
        else m_fade.start();
    }
    m_color = color;
    update();
}

double HeroText::fadeProgress() const { return fading() ? m_fade.currentValue().toDouble() : 1.0; }

void HeroText::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_font);
    const double t = fadeProgress();
    if (t < 1.0) {
        p.setOpacity(1.0 - t);
        p.setPen(m_oldColor);
        p.drawText(rect(), Qt::AlignCenter, m_old);
    }
    p.setOpacity(t);
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}
