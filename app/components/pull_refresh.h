#pragma once
// A scrolling column that reloads when it is pulled down past its top: with the mouse
// wheel (or a touchpad) scrolled further up at the top, or by dragging the empty part of
// the list down. A header above the list follows the pull and shows the shared texts:
// pulling, release to refresh, refreshing, done or failed, and the time of the last
// successful refresh.

#include <QPointer>
#include <QString>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ActivitySpinner;
class QLabel;
class QScrollArea;

class PullToRefresh : public QWidget {
    Q_OBJECT
public:
    enum class Phase { idle, pulling, armed, refreshing, done, failed };
    // The page's own load; true when it succeeded.
    using Refresh = std::function<QCoro::Task<bool>()>;

    // Takes ownership of `content`, which scrolls under the header.
    PullToRefresh(QWidget *content, Refresh onRefresh, QWidget *parent = nullptr);

    // A pull this far (in pixels of header) arms the refresh.
    static constexpr int kArmDistance = 64;
    // The header's height while a refresh runs and while its outcome shows.
    static constexpr int kRefreshingHeight = 56;
    // A wheel pull counts as released when no wheel event came for this long.
    static constexpr int kWheelReleaseMs = 250;
    // How long "done" or "failed" stays before the header folds away.
    static constexpr int kOutcomeMs = 900;

    Phase phase() const { return m_phase; }
    // The header's text for the current phase ("" while idle).
    QString headerText() const;
    int pullDistance() const { return m_pull; }
    QScrollArea *scrollArea() const { return m_scroll; }
    std::optional<QTime> lastUpdate() const { return m_lastUpdate; }

    // Runs the refresh as a completed pull does; nothing while one runs.
    QCoro::Task<void> refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Header;
    bool atTop() const;
    void setPull(int distance);
    void release();
    void setPhase(Phase phase);
    void retranslate();

    Refresh m_onRefresh;
    QScrollArea *m_scroll;
    Header *m_header;
    Phase m_phase = Phase::idle;
    int m_pull = 0;
    std::optional<int> m_dragStartY;
    std::optional<QTime> m_lastUpdate;
    QTimer m_wheelRelease;
    QTimer m_fold;
};
