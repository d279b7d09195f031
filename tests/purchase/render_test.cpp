// Renders the plan shop and the buy sheet of the demo account offscreen in the light and
// dark themes. With QELM_SCREENS_DIR set the pictures are written there (docs/screens/
// of the repository is made this way); otherwise to a temporary folder.
#include "purchase_fixture.h"

#include "components/ios_style_input.h"
#include "components/payment_address_box.h"
#include "components/plan_card.h"
#include "components/pressable.h"
#include "screens/dash/purchase/buy_sheet.h"
#include "screens/dash/purchase/buy_sheet_state.h"
#include "screens/dash/purchase/purchase_page.h"
#include "screens/dash/purchase/purchase_state.h"
#include "support/animation_clock.h"
#include "support/label_fit.h"
#include "support/render_support.h"
#include "platform/navigation.h"

#include <QApplication>
#include <QImage>

namespace {

class PurchaseRender : public PurchaseTest {
protected:
    // The chips' changes stand where a picture wants them.
    SteppedAnimationClock animations;

    void TearDown() override {
        render::resetTheme();
        PurchaseTest::TearDown();
    }
    void save(QWidget &window, const QString &name, bool dark) {
        EXPECT_TRUE(render::saveGrab(window, env.path() + QStringLiteral("/screens"), name, dark)) << name.toStdString();
    }
    // The shop in a window of the dashboard's size, loaded.
    PurchasePage *openShop(QWidget &window, QSize size = QSize(440, 780)) {
        window.resize(size);
        auto *page = new PurchasePage(browser, &window);
        page->setGeometry(window.rect());
        window.show();
        waitUntil([&] { return !page->state()->loading() && !page->cards().empty(); });
        return page;
    }
};

TEST_F(PurchaseRender, ShopAndBuySheet) {
    serveAccount();
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        {
            QWidget window;
            PurchasePage *page = openShop(window);
            save(window, QStringLiteral("shop"), dark);
            // The price on the buy button and the chosen filter read on their fill.
            const QImage image = window.grab().toImage();
            const QWidget *buy = page->cards()[0]->buyButton();
            EXPECT_GE(render::inkContrast(image, QRect(buy->mapTo(&window, QPoint(0, 0)), buy->size()).adjusted(8, 8, -8, -8)), 4.5)
                << (dark ? "dark" : "light");
            const QWidget *tabs = page->filterTabs();
            EXPECT_GE(render::inkContrast(image, QRect(tabs->mapTo(&window, QPoint(0, 0)), QSize(tabs->width() / 2, tabs->height()))
                                                     .adjusted(10, 8, -10, -8)),
                      4.5)
                << (dark ? "dark" : "light");
        }
        {
            // The premium plan's year, with the demo's ¥5 coupon checked.
            QWidget window;
            PurchasePage *page = openShop(window);
            PlanCard *premium = page->cards()[2];
            page->openBuySheet(premium->plan(), QStringLiteral("month_price"), *premium->plan().monthPrice);
            auto *sheet = window.findChild<BuySheet *>();
            ASSERT_NE(sheet, nullptr);
            sheet->state()->choosePeriod(QStringLiteral("year_price"), *premium->plan().yearPrice);
            sheet->couponField()->setText(QStringLiteral("WELCOME5"));
            runTask(sheet->state()->validateCoupon());
            ASSERT_TRUE(sheet->state()->coupon());
            save(window, QStringLiteral("buy_sheet"), dark);

            // The order: the balance paid part, a method with a fee chosen.
            runTask(sheet->state()->submitOrder());
            ASSERT_EQ(sheet->state()->step(), 1);
            sheet->state()->selectMethod(3);
            animations.advance(400); // the step chips' change
            save(window, QStringLiteral("buy_sheet_order"), dark);

            // No browser took the payment page: its address to copy or open.
            openerWorks = false;
            runTask(sheet->state()->pay());
            ASSERT_NE(sheet->paymentAddressBox(), nullptr);
            save(window, QStringLiteral("buy_sheet_pay_address"), dark);
            openerWorks = true;
        }
    }
}

// The shop and both steps of the buy sheet in the window's fixed size, in each language.
TEST_F(PurchaseRender, EveryLabelFitsTheWindowInEveryLanguage) {
    serveAccount();
    render::applyTheme(false);
    fit::inEveryLanguage([&](const QString &locale) {
        QWidget window;
        PurchasePage *page = openShop(window, QSize(fit::kWindowWidth, fit::kWindowHeight));
        fit::settle(&window);
        EXPECT_TRUE(fit::fits(&window, locale + QStringLiteral(" shop")));
        PlanCard *premium = page->cards()[2];
        page->openBuySheet(premium->plan(), QStringLiteral("month_price"), *premium->plan().monthPrice);
        auto *sheet = window.findChild<BuySheet *>();
        ASSERT_NE(sheet, nullptr);
        sheet->couponField()->setText(QStringLiteral("WELCOME5"));
        runTask(sheet->state()->validateCoupon());
        fit::settle(&window);
        EXPECT_TRUE(fit::fits(sheet, locale + QStringLiteral(" buy sheet")));
        runTask(sheet->state()->submitOrder());
        ASSERT_EQ(sheet->state()->step(), 1);
        sheet->state()->selectMethod(3);
        fit::settle(&window);
        EXPECT_TRUE(fit::fits(sheet, locale + QStringLiteral(" buy sheet, order")));
        platform::Sheet::closeAll();
        serveAccount(); // the order cancelled the pending one: the next language starts afresh
    });
}

} // namespace
