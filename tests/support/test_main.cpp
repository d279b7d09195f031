// Runs every test of a test program inside one QApplication (offscreen), so that
// coroutines, timers, sockets and widgets work as in the application, with the
// application's presenters of toasts, sheets and pages, and its tooltips, which stay
// inside their window.
#include "components/tooltip_fit.h"
#include "presenters.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    installPresenters();
    tooltip_fit::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
