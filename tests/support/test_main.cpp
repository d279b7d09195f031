// Runs every test of a test program inside one QApplication (offscreen), so that
// coroutines, timers, sockets and widgets work as in the application, with the
// application's presenters of toasts, sheets and pages.
#include "presenters.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // As the application does, for the chat page's web engine.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    installPresenters();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
