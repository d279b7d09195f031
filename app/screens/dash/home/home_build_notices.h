#pragma once
// The notices of the home screen: a one-line carousel (one card per notice side by side,
// sliding from one to the next; a swipe moves it by hand; dots under it for two or more)
// that stands still while the pointer rests on it or presses it, and the sheet that
// shows one notice, its text through the safe rich-text renderer.

#include "screens/dash/home/home_look.h"

#include "components/paced_animation.h"
#include "models/notice.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <vector>

class ElidedLabel;
class NoticeCarouselState;
class Pressable;
class QScrollArea;
class ScrollShadow;

class NoticeCarousel : public QWidget {
    Q_OBJECT
public:
    explicit NoticeCarousel(NoticeCarouselState *state, QWidget *parent = nullptr);
    void refresh(const HomeLook &look);
    // The title of the page shown (or slid to).
    QString shownTitle() const;

    // A turn slides over 400 ms, a dot's tap over 300 ms, both easing in and out; a
    // swipe let go settles on its page over 300 ms. A dot's width follows over 250 ms.
    static constexpr int kTurnMs = 400;
    static constexpr int kDotTapMs = 300;
    static constexpr int kSettleMs = 300;
    static constexpr int kDotMs = 250;
    // The slides and the dots draw at most one frame per 33 ms (30 a second): a turn
    // every 4 s all day long costs a dozen frames, not one per tick of Qt's clock.
    static constexpr int kFrameMs = 33;

    // Where the pages stand: the page at the left edge, a fraction while sliding (tests).
    double offset() const { return m_offset; }
    bool sliding() const { return m_slide.state() == QAbstractAnimation::Running; }
    // The dots' widths as drawn now, and the tap of one (tests).
    std::vector<double> dotWidths() const;
    QWidget *dots() const;
    void tapDot(int index);
    // The card of each notice, in order.
    const std::vector<Pressable *> &pages() const { return m_pages; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Dots;
    class Strip;
    struct PageParts {
        HomeIcon *icon;
        ElidedLabel *title;
        HomeIcon *arrow;
    };
    // Builds a card per notice when the list changed.
    void rebuildPages(const HomeLook &look);
    // The page shown moved: the pages slide to it and the dots follow.
    void showPage();
    void slideTo(int page, int ms);
    void setOffset(double offset);
    void placePages();
    // A drag on a card: the pages follow the pointer; let go, they settle on a page.
    bool handleDrag(QMouseEvent *event);

    NoticeCarouselState *m_state;
    Strip *m_strip;
    QWidget *m_viewport;
    Dots *m_dots;
    std::vector<Pressable *> m_pages;
    std::vector<PageParts> m_parts;
    QStringList m_titles;
    HomeLook m_look;
    double m_offset = 0;
    PacedAnimation m_slide{kFrameMs};
    // The duration of the next slide the state's page change asks for.
    int m_nextSlideMs = kTurnMs;
    // A press on a card, and whether it became a drag.
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressX = 0;
    double m_pressOffset = 0;
};

// Opens the sheet of `notice` over the window of `context`; completes when it is closed.
QCoro::Task<void> showNoticeSheet(QPointer<QWidget> context, Notice notice);

// The notice sheet: a drag handle, the title (fixed) with a divider, and the text in a
// scroll view framed by fade bands; as high as its content, at most 60 % of the window.
class NoticeSheet : public QWidget {
    Q_OBJECT
public:
    explicit NoticeSheet(const Notice &notice, QWidget *parent = nullptr);
    static constexpr double kMaxHeightFraction = 0.6;

    QWidget *title() const { return m_title; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ScrollShadow *shadow() const { return m_shadow; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *m_title = nullptr;
    QWidget *m_body = nullptr;
    QScrollArea *m_scroll = nullptr;
    ScrollShadow *m_shadow = nullptr;
};
