#pragma once
// The first screen while start-up runs: a spinner and the current step.

#include <QPointer>
#include <QWidget>

namespace platform {
class TextNotifier;
}
class QLabel;

// A turning arc in the theme's primary colour.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int radius = 20, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    void setAngle(int degrees);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_radius;
    int m_angle = 0;
    int m_timer = 0;
};

class LoadingScreen : public QWidget {
    Q_OBJECT
public:
    // `status` holds the translation key of the current step.
    explicit LoadingScreen(platform::TextNotifier *status, QWidget *parent = nullptr);

    Spinner *spinner() const { return m_spinner; }
    QString statusText() const;

private:
    void showStatus();
    QPointer<platform::TextNotifier> m_status;
    Spinner *m_spinner;
    QLabel *m_label;
};
