// The yardstick of the start-up and idle benchmarks: a Qt Widgets program with one
// window and one label, built with the same compiler and flags as the client. With
// QELM_FIRST_FRAME set it prints "first-frame minimal <ms>" once the label has been
// painted, and with the value "exit" it then ends; otherwise it stays open.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

class Probe : public QObject {
public:
    explicit Probe(QElapsedTimer *watch) : m_watch(watch) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !m_done && qEnvironmentVariableIsSet("QELM_FIRST_FRAME")) {
            m_done = true;
            QTimer::singleShot(0, [watch = m_watch] {
                std::printf("first-frame minimal %lld\n", static_cast<long long>(watch->elapsed()));
                std::fflush(stdout);
                if (qEnvironmentVariable("QELM_FIRST_FRAME") == QLatin1String("exit")) std::_Exit(0);
            });
        }
        return false;
    }

private:
    QElapsedTimer *m_watch;
    bool m_done = false;
};

} // namespace

int main(int argc, char **argv) {
    QElapsedTimer watch;
    watch.start();
    QApplication app(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("Hello"), &window);
    layout->addWidget(label);
    Probe probe(&watch);
    label->installEventFilter(&probe);
    window.resize(440, 780);
    window.show();
    return app.exec();
}
