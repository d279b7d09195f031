// The yardstick of the start-up and idle benchmarks: a Qt Widgets program with one
// window and one label, built with the same compiler and flags as the client. With
// QELM_FIRST_FRAME set it prints "first-frame minimal <ms>" once the label has been
// painted, and with the value "exit" it then ends; otherwise it stays open.

#include "first_frame_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>

int main(int argc, char **argv) {
    QElapsedTimer watch;
    watch.start();
    QApplication app(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("Hello"), &window);
    layout->addWidget(label);
    bench::FirstFrameProbe probe(&watch, "minimal");
    label->installEventFilter(&probe);
    window.resize(440, 780);
    window.show();
    return app.exec();
}
