#pragma once
// A rounded track of equal segments (an optional icon and a label each) with a thumb
// under the selected one that slides to a new selection over 220 ms, easing out. A tap
// anywhere on a segment reports its index, also for the selected one; while taps are
// off the control ignores them and is drawn at 60 % opacity. With the keyboard focus the
// arrow keys (and Home, End) tap the segment beside the selected one.

#include "app_theme.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QIcon icon;
        QString label;
    };

    static constexpr int kSlideMs = 220;
    static constexpr double kDisabledOpacity = 0.6;

    explicit SegmentedControl(AppTheme colorScheme, QWidget *parent = nullptr);

    void setSegments(std::vector<Segment> segments);
    const std::vector<Segment> &segments() const { return m_segments; }
    // Clamped to the segments; the thumb slides when the index changes while shown.
    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selected; }
    void setTapsEnabled(bool enabled);
    bool tapsEnabled() const { return m_tapsEnabled; }
    void setColorScheme(const AppTheme &colorScheme);
    // Called with the tapped segment's index.
    void setOnTap(std::function<void(int)> onTap) { m_onTap = std::move(onTap); }
    // Taps segment `index` as a click would.
    void tap(int index);
    // The thumb's place, in segments from the left.
    double thumbPosition() const { return m_thumb; }
    // Width of one segment, or more where a label needs it (0 for a segment of the
    // natural width).
    void setSegmentWidth(int width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRectF segmentRect(int index) const;
    std::vector<Segment> m_segments;
    AppTheme m_scheme;
    int m_selected = 0;
    double m_thumb = 0.0;
    int m_segmentWidth = 0;
    bool m_tapsEnabled = true;
    std::function<void(int)> m_onTap;
    QPointer<QVariantAnimation> m_anim;
};
