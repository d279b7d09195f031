#pragma once
// The panel's notices on the home screen, apart from their widgets: the list shown in the
// carousel, the page it shows, its one turning timer and its pause, and the notices
// tagged to open by themselves once (remembered in the preferences).

#include "models/notice.h"

#include "platform/clock.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class NoticeCarouselState : public QObject {
    Q_OBJECT
public:
    explicit NoticeCarouselState(QObject *parent = nullptr);

    // The seen keys kept at most.
    static constexpr int kSeenKeysKept = 30;

    // Loads the notices (nothing while offline); never fails. A list that arrives
    // replaces the shown one, keeps the page in range and restarts the turning; the
    // unseen popups open one after another.
    QCoro::Task<void> fetch();

    // The pointer rests on the carousel or presses it: it stands still, and a resume
    // still pending is dropped. The pointer left it or was lifted: it turns again after a
    // short delay (one pending resume at a time).
    void pointerEntered();
    void pointerLeft();
    // Another tab, or the window hidden: stands still, its timer stopped, until
    // `resume`, which starts the turning again at once.
    void pause();
    void resume();
    // The user moved to a page (a swipe or a dot).
    void showPage(int index);
    // Stops the timers; nothing changes afterwards.
    void dispose();

    const std::vector<Notice> &notices() const { return m_notices; }
    int index() const { return m_index; }
    bool paused() const { return m_paused; }
    bool popupShowing() const { return m_popupShowing; }
    bool turning() const { return m_turn.isActive(); }
    bool resumePending() const { return m_resume.isActive(); }

    // Whether the carousel is on screen (the view sets it): it turns only then.
    std::function<bool()> onScreen;
    // Opens a notice's sheet; completes when the user has closed it (the view sets it).
    std::function<QCoro::Task<void>(Notice)> showNotice;

    // The notices to show of a list: those marked shown, in order.
    static std::vector<Notice> visible(const std::vector<Notice> &all);
    // The seen list after offering `popups`: the old keys, then the new ones, the last
    // kSeenKeysKept of them.
    static QStringList seenAfter(QStringList seen, const std::vector<Notice> &popups);

signals:
    // The list or the pause changed.
    void changed();
    // Only the page shown moved (a turn, a swipe or a dot): the carousel redraws itself
    // and nothing around it.
    void pageChanged();

private:
    void setNotices(std::vector<Notice> notices);
    void tick();
    // The timer runs only while two or more notices are shown and nothing holds them.
    void restartTurning();
    QCoro::Task<void> showPopups(std::vector<Notice> notices);

    std::vector<Notice> m_notices;
    int m_index = 0;
    bool m_paused = false;
    bool m_popupShowing = false;
    bool m_disposed = false;
    platform::Timer m_turn;
    platform::Timer m_resume;
};
