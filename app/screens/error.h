#pragma once
// The first screen when start-up finds no reachable panel: what to try, retry, support
// chat, copying the log for support, and quitting. A build that names no panel at all
// gets the same screen without the connection tips and the retry, since neither helps:
// its message says how to name one.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// Why start-up stopped: no reachable panel (or another failure a retry may mend), or
// no panel named in the build's configuration.
enum class ErrorScreenKind { unreachable, notConfigured };

class ErrorScreen : public QWidget {
    Q_OBJECT
public:
    // `message` is already translated; `onRetry` runs start-up again.
    ErrorScreen(QString message, std::function<void()> onRetry, QWidget *parent = nullptr);
    ErrorScreen(ErrorScreenKind kind, QString message, std::function<void()> onRetry, QWidget *parent = nullptr);

    ErrorScreenKind kind() const { return m_kind; }

    QString message() const { return m_message; }
    QString title() const;
    // Null on a screen of the notConfigured kind.
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *contactButton() const { return m_contact; }
    QPushButton *copyLogButton() const { return m_copyLog; }
    QPushButton *closeButton() const { return m_close; }
    QStringList tips() const;

    // Puts the compressed log on the clipboard (or says that there is none).
    void copyLog();

    // What the close button ends the process with (the application's exit unless set).
    void setProcessExit(std::function<void(int)> exitFn) { m_exit = std::move(exitFn); }

private:
    void retranslate();
    // The connection tips and the retry button, appended to `col`.
    void addTipsAndRetry(QWidget *body, QVBoxLayout *col);
    ErrorScreenKind m_kind;
    QString m_message;
    std::function<void()> m_onRetry;
    std::function<void(int)> m_exit;
    QLabel *m_title;
    QLabel *m_messageLabel;
    QLabel *m_tipsHeading = nullptr;
    std::vector<QLabel *> m_tipLabels;
    QPushButton *m_retry = nullptr;
    QPushButton *m_contact = nullptr;
    QPushButton *m_copyLog;
    QPushButton *m_close;
};

// A crossed-out Wi-Fi signal in the theme's error colour.
class OfflineIcon : public QWidget {
    Q_OBJECT
public:
    explicit OfflineIcon(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
