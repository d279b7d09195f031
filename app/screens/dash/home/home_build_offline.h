#pragma once
// Offline mode on the home screen: the banner over the other cards while the panel
// cannot be reached (the snapshot's time, or the reconnect under way, and a reconnect
// button) and the sheet it opens.

#include "components/elided_label.h"
#include "screens/dash/home/home_look.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class ActivitySpinner;
class HomePageState;
class QLabel;
class QPushButton;

class OfflineBanner : public QWidget {
    Q_OBJECT
public:
    explicit OfflineBanner(HomePageState *state, QWidget *parent = nullptr);
    void refresh(const HomeLook &look);
    ElidedLabel *line() const { return m_line; }
    QPushButton *reconnectButton() const { return m_reconnect; }

private:
    HomePageState *m_state;
    HomeIconTile *m_mark;
    QLabel *m_title;
    ElidedLabel *m_line;
    QPushButton *m_reconnect;
    ActivitySpinner *m_spinner;
};

// The offline sheet over the window of `context`: what offline mode means, reconnect,
// the support chat when one is configured, and close.
QCoro::Task<void> showOfflineSheet(QPointer<QWidget> context, QPointer<HomePageState> state);
