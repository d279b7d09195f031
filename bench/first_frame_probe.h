#pragma once
// The first-frame report of the start-up benchmark's yardstick programs: with
// QELM_FIRST_FRAME set, "first-frame <name> <ms>" is printed once the watched widget has
// been painted, and with the value "exit" the program then ends.

#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace bench {

class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(const QElapsedTimer *watch, QByteArray name) : m_watch(watch), m_name(std::move(name)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !m_done && qEnvironmentVariableIsSet("QELM_FIRST_FRAME")) {
            m_done = true;
            QTimer::singleShot(0, [watch = m_watch, name = m_name] {
                std::printf("first-frame %s %lld\n", name.constData(), static_cast<long long>(watch->elapsed()));
                std::fflush(stdout);
                if (qEnvironmentVariable("QELM_FIRST_FRAME") == QLatin1String("exit")) std::_Exit(0);
            });
        }
        return false;
    }

private:
    const QElapsedTimer *m_watch;
    QByteArray m_name;
    bool m_done = false;
};

} // namespace bench
