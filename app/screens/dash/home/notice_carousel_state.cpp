/*
 * Turns the pages with a repeating timer and holds that timer back through one pause flag.
 * Replacing the list and lifting the pause both end in restartTurning(), which stops the timer and
 * starts it again if two or more notices are shown and nothing is paused or disposed. fetch()
 * feeds setNotices() and then spawns showPopups() as a coroutine of its own, so it completes
 * without waiting for a popup to be closed.
 */
#include "screens/dash/home/notice_carousel_state.h"

#include "components/state_action.h"
#include "services/app_logger.h"
#include "services/panel/notice_service.h"
#include "services/request.h"

#include "platform/async.h"
#include "platform/durations.h"
#include "preference_keys.h"

#include <QPointer>

namespace durations = platform::durations;

NoticeCarouselState::NoticeCarouselState(QObject *parent) : QObject(parent) {
    m_turn.setRepeating(true);
    m_turn.setCallback([this] { tick(); });
    m_resume.setCallback([this] {
        if (m_disposed) return;
        m_paused = false;
        restartTurning();
        emit changed();
    });
}

std::vector<Notice> NoticeCarouselState::visible(const std::vector<Notice> &all) {
    std::vector<Notice> shown;
    for (const Notice &n : all)
        if (n.shown) shown.push_back(n);
    return shown;
}

QStringList NoticeCarouselState::seenAfter(QStringList seen, const std::vector<Notice> &popups) {
    for (const Notice &n : popups) seen << n.seenKey();
    // With 29 old keys and 3 new ones the list has 32, and mid(2) drops the two oldest.
    if (seen.size() > kSeenKeysKept) seen = seen.mid(seen.size() - kSeenKeysKept);
    return seen;
}

QCoro::Task<void> NoticeCarouselState::fetch() {
    if (PanelSession::instance().offline() || m_disposed) co_return;
    auto action = attemptAction(this, [] { return NoticeService::fetchNotices(); });
    auto outcome = co_await std::move(action);
    if (outcome.gone || m_disposed) co_return;
    if (outcome.failure) {
        appLogger().debug(QStringLiteral("[Home] fetch notices failed: ") +
                          platform::describeException(outcome.failure));
        co_return;
    }
    const std::optional<std::vector<Notice>> &list = *outcome.value;
    if (!list) co_return;
    setNotices(visible(*list));
    platform::spawn(showPopups(m_notices), QStringLiteral("[Home] popup notices"));
}

// With index 4 shown and three notices arriving, m_index drops to 2; an empty list gives max(0,
// -1), so 0.
void NoticeCarouselState::setNotices(std::vector<Notice> notices) {
    m_notices = std::move(notices);
    // A shorter list keeps the page in range.
    if (m_index >= int(m_notices.size())) m_index = std::max(0, int(m_notices.size()) - 1);
    restartTurning();
    emit changed();
}

void NoticeCarouselState::restartTurning() {
    m_turn.stop();
    if (!m_disposed && !m_paused && m_notices.size() >= 2) m_turn.start(durations::noticeTurnInterval());
}

void NoticeCarouselState::tick() {
    if (m_disposed || m_paused || m_notices.size() < 2) return;
    // Without an onScreen callback the carousel counts as on screen. Off screen the page is kept
    // and the timer runs on, so the next tick asks again.
    if (onScreen && !onScreen()) return;
    m_index = (m_index + 1) % int(m_notices.size());
    emit pageChanged();
}

void NoticeCarouselState::pointerEntered() {
    m_resume.stop();
    m_paused = true;
    m_turn.stop();
    emit changed();
}

void NoticeCarouselState::pointerLeft() {
    if (m_disposed) return;
    // m_paused stays true until this timer fires, so paused() still reports the pause during the
    // delay.
    m_resume.start(durations::noticeResumeDelay());
}

void NoticeCarouselState::pause() {
    m_resume.stop();
    m_paused = true;
    m_turn.stop();
}

void NoticeCarouselState::resume() {
    m_resume.stop();
    m_paused = false;
    restartTurning();
}

void NoticeCarouselState::showPage(int index) {
    if (m_notices.empty()) return;
    // The empty list has returned above: std::clamp needs its upper bound, size - 1, to be no less
    // than 0.
    const int page = std::clamp(index, 0, int(m_notices.size()) - 1);
    if (page == m_index) return;
    m_index = page;
    emit pageChanged();
}

void NoticeCarouselState::dispose() {
    m_disposed = true;
    m_turn.stop();
    m_resume.stop();
}

QCoro::Task<void> NoticeCarouselState::showPopups(std::vector<Notice> notices) {
    if (m_popupShowing) co_return;
    const QStringList seen = prefs::popupNoticesSeen.get();
    std::vector<Notice> unseen;
    for (const Notice &n : notices)
        if (n.isPopup() && !seen.contains(n.seenKey())) unseen.push_back(n);
    if (unseen.empty() || m_disposed) co_return;
    // Stored before the first sheet opens: offered once, even if the application quits
    // while it is shown.
    prefs::popupNoticesSeen.set(seenAfter(seen, unseen));
    // The state can be destroyed while a sheet is open, so this pointer is tested before a member
    // is used after the wait.
    QPointer<NoticeCarouselState> self(this);
    m_popupShowing = true;
    std::exception_ptr failure;
    try {
        for (const Notice &n : unseen) {
            if (!self || m_disposed || !showNotice) break;
            auto sheet = showNotice(n);
            co_await std::move(sheet);
        }
    } catch (...) {
        // The failure is kept and logged later, so that m_popupShowing is cleared on this path
        // too.
        failure = std::current_exception();
    }
    if (!self) co_return;
    m_popupShowing = false;
    if (failure) appLogger().warning(QStringLiteral("[Home] popup notice failed: ") + platform::describeException(failure));
}
