// Renders the loading and error screens (also the one of a build that names no panel)
// in the light and dark themes into PNG files:
//   qelm_screens <output folder> [locale]
// Run with QT_QPA_PLATFORM=offscreen where there is no display.
#include "main.h"
#include "platform/localization.h"
#include "platform/preferences.h"
#include "platform/value_notifier.h"
#include "presenters.h"
#include "screens/error.h"
#include "components/activity_spinner.h"
#include "screens/loading.h"
#include "services/theme_prefs.h"
#include "services/toast.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

bool save(QWidget *screen, const QString &path) {
    screen->resize(400, 647);
    screen->show();
    QTest::qWait(400); // layout, and any toast's fade-in
    const bool ok = screen->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    installPresenters();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [locale]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Keep the locale choice out of the user's own preferences.
    QTemporaryDir prefs;
    platform::Preferences::useFileForTesting(prefs.filePath(QStringLiteral("prefs.ini")));
    platform::Localization::instance().init();
    platform::Localization::instance().setLocale(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en"));

    bool ok = true;
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        StartupApp::applyTheme(mode);
        const QString suffix = mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");

        platform::TextNotifier status(QStringLiteral("app.connecting_server"));
        LoadingScreen loading(&status);
        loading.spinner()->setAngle(40);
        ok &= save(&loading, out + QStringLiteral("/loading-") + suffix + QStringLiteral(".png"));
        loading.hide();

        ErrorScreen error(translate(QStringLiteral("app.server_unreachable")), [] {});
        ok &= save(&error, out + QStringLiteral("/error-") + suffix + QStringLiteral(".png"));
        AppToast::success(&error, translate(QStringLiteral("error_page.log_copied")));
        ok &= save(&error, out + QStringLiteral("/error-toast-") + suffix + QStringLiteral(".png"));
        error.hide();

        ErrorScreen noPanel(ErrorScreenKind::notConfigured, translate(QStringLiteral("app.no_panel_configured")), [] {});
        ok &= save(&noPanel, out + QStringLiteral("/error-no-panel-") + suffix + QStringLiteral(".png"));
        noPanel.hide();
    }
    return ok ? 0 : 1;
}
