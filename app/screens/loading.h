#pragma once
// The first screen while start-up runs: a spinner and the current step.

#include <QPointer>
#include <QWidget>

namespace platform {
class TextNotifier;
}
class ActivitySpinner;
class QLabel;

class LoadingScreen : public QWidget {
    Q_OBJECT
public:
    // `status` holds the translation key of the current step.
    explicit LoadingScreen(platform::TextNotifier *status, QWidget *parent = nullptr);

    ActivitySpinner *spinner() const { return m_spinner; }
    QString statusText() const;

private:
    void showStatus();
    QPointer<platform::TextNotifier> m_status;
    ActivitySpinner *m_spinner;
    QLabel *m_label;
};
