#pragma once
// The host's quit path: a quit request of the system (the application menu's Quit, the
// session ending, QApplication::quit(), SIGTERM, SIGINT or SIGHUP) does not end the
// event loop at once. It becomes App's exit request (platform::exitApplication), whose
// listeners run the exit clean-up before the loop ends. A request while one is under
// way is absorbed by it.

#include <QObject>

class QSocketNotifier;

class QuitRequests : public QObject {
    Q_OBJECT
public:
    explicit QuitRequests(QObject *parent = nullptr);
    ~QuitRequests() override;

    // Watches the application's quit events; with `signals`, also SIGTERM, SIGINT and
    // SIGHUP.
    void install(bool watchSignals = true);

    // Starts App's exit request unless one is under way; true when it started one.
    bool requestExit();
    bool exitPending() const { return m_pending; }
    int requestsSeen() const { return m_requests; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onSignal();
    bool m_pending = false;
    int m_requests = 0;
    QSocketNotifier *m_notifier = nullptr;
};
