#pragma once
// The status headline of the home screen: one centred line of large text that
// cross-fades over 240 ms when its text changes (the old text fading out under the new
// one); a change made while it is off screen shows at once.

#include "screens/dash/home/home_look.h"

#include <QVariantAnimation>
#include <QWidget>

class HeroText : public QWidget {
    Q_OBJECT
public:
    explicit HeroText(QWidget *parent = nullptr);

    static constexpr int kFadeMs = 240;

    void set(const QString &text, const QColor &color, const HomeLook &look);
    const QString &text() const { return m_text; }
    // The text fading out, while the fade runs.
    QString fadingText() const { return fading() ? m_old : QString(); }
    // How far the new text has faded in: 0 at the change, 1 once it stands alone.
    double fadeProgress() const;
    bool fading() const { return m_fade.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont m_font;
    QString m_text, m_old;
    QColor m_color, m_oldColor;
    QVariantAnimation m_fade;
};
