// Renders the update sheet offscreen in the light and dark themes. With QELM_SCREENS_DIR
// set the pictures are written there; otherwise to a temporary folder.
#include "support/label_fit.h"
#include "support/render_support.h"
#include "main.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "components/update_sheet.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace {

// The theme belongs to the whole application, so it is put back after each test.
class UpdateSheetRender : public AppTest {
protected:
    void TearDown() override {
        render::resetTheme();
    }
};

TEST_F(UpdateSheetRender, SurfaceColourAndContentInBothThemes) {
    platform::Localization::instance().setLocale(QStringLiteral("en"));
    const QString dir = render::outDir(env.path() + QStringLiteral("/screens"));
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        QWidget window;
        window.resize(400, 647);
        window.show();
        auto *sheet = new UpdateSheet(QStringLiteral("1.2.3"), QStringLiteral("1.4.0"), QStringLiteral("https://dl.example"));
        // Settles only once the sheet is closed, so the pictures are taken while it is pending.
        auto shown = platform::share(showAppBottomSheet(&window, sheet));
        QApplication::processEvents();
        ASSERT_TRUE(sheet->isVisible());
        // The sheet may take at most 85 % of the window: 647 * 0.85 is 549.95, cut to 549, plus
        // one pixel for rounding, so 550.
        EXPECT_LE(sheet->height(), int(647 * 0.85) + 1);
        const QImage image = window.grab().toImage();
        // Six pixels above the sheet's lower edge. Only the height of this point is used; the
        // pixel is read six from the window's left side, so the surface has to reach out to there.
        const QPoint inSheet = sheet->mapTo(&window, QPoint(sheet->width() / 2, sheet->height() - 6));
        const QColor expected = dark ? QColor(0x1A, 0x1A, 0x2E) : QColor(Qt::white);
        EXPECT_EQ(image.pixelColor(6, inSheet.y()).rgb(), expected.rgb()) << (dark ? "dark" : "light");
        const QPoint middle = sheet->mapTo(&window, QPoint(8, sheet->height() / 2));
        EXPECT_EQ(image.pixelColor(middle).rgb(), expected.rgb()) << "behind the content too";
        EXPECT_TRUE(image.save(dir + (dark ? QStringLiteral("/update_sheet_dark.png") : QStringLiteral("/update_sheet_light.png"))));
        // The sheet is closed and the task awaited before the window, a local of this round, is
        // destroyed.
        sheet->laterButton()->click();
        waitUntil([&] { return shown.isSettled(); });
    }
}

TEST_F(UpdateSheetRender, EveryLabelFitsTheWindowInEveryLanguage) {
    render::applyTheme(false);
    fit::inEveryLanguage([&](const QString &locale) {
        // Window and sheet are made anew for each language, so no text or size carries over from
        // the previous one.
        QWidget window;
        window.resize(fit::kWindowWidth, fit::kWindowHeight);
        window.show();
        auto *sheet = new UpdateSheet(QStringLiteral("1.2.3"), QStringLiteral("1.4.0"), QStringLiteral("https://dl.example"));
        auto shown = platform::share(showAppBottomSheet(&window, sheet));
        // The layout has to come to rest first, as the fit is judged from the final sizes.
        fit::settle(&window);
        EXPECT_TRUE(fit::fits(&window, locale));
        sheet->laterButton()->click();
        waitUntil([&] { return shown.isSettled(); });
    });
}

} // namespace
