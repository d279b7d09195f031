// QELM: creates the application and its window, then hands control to App.
#include "main.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QELM"));
    QApplication::setOrganizationDomain(QStringLiteral("ruvane.com"));

    MainWindow window;
    window.show();
    appMain(QApplication::arguments().mid(1));
    return app.exec();
}
