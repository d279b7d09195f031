#pragma once
// The notices of the home screen: a one-line carousel (a card with the notice's title,
// dots under it for two or more) that stands still while the pointer rests on it, and
// the sheet that shows one notice, its text through the safe rich-text renderer.

#include "screens/dash/home/home_look.h"

#include "models/notice.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class NoticeCarouselState;
class QLabel;

class NoticeCarousel : public QWidget {
    Q_OBJECT
public:
    explicit NoticeCarousel(NoticeCarouselState *state, QWidget *parent = nullptr);
    void refresh(const HomeLook &look);
    // The title shown (tests).
    QString shownTitle() const;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    class Dots;
    // The shown page's title and the dots, nothing else.
    void showPage();

    NoticeCarouselState *m_state;
    QLabel *m_title;
    QWidget *m_card;
    HomeIcon *m_icon, *m_arrow;
    Dots *m_dots;
};

// Opens the sheet of `notice` over the window of `context`; completes when it is closed.
QCoro::Task<void> showNoticeSheet(QPointer<QWidget> context, Notice notice);
