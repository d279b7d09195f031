// Renders the plan shop and the buy sheet of the demo account offscreen in the light and
// dark themes. With QELM_SCREENS_DIR set the pictures are written there (docs/screens/
// of the repository is made this way); otherwise to a temporary folder.
#include "purchase_fixture.h"

#include "components/ios_style_input.h"
#include "components/plan_card.h"
#include "screens/dash/purchase/buy_sheet.h"
#include "screens/dash/purchase/buy_sheet_state.h"
#include "screens/dash/purchase/purchase_page.h"
#include "screens/dash/purchase/purchase_state.h"
#include "support/render_support.h"

#include <QApplication>
#include <QImage>

namespace {

class PurchaseRender : public PurchaseTest {
protected:
    void TearDown() override {
        render::resetTheme();
        PurchaseTest::TearDown();
    }
    void save(QWidget &window, const QString &name, bool dark) {
        EXPECT_TRUE(render::saveGrab(window, env.path() + QStringLiteral("/screens"), name, dark)) << name.toStdString();
    }
    // The shop in a window of the dashboard's size, loaded.
    PurchasePage *openShop(QWidget &window) {
        window.resize(440, 780);
        auto *page = new PurchasePage(&window);
        page->setGeometry(window.rect());
        window.show();
        EXPECT_TRUE(waitUntil([&] { return !page->state()->loading() && !page->cards().empty(); }));
        return page;
    }
};

TEST_F(PurchaseRender, ShopAndBuySheet) {
    serveAccount();
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        {
            QWidget window;
            openShop(window);
            save(window, QStringLiteral("shop"), dark);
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
            waitUntil([] { return false; }, 400ms); // the step chips' change
            save(window, QStringLiteral("buy_sheet_order"), dark);
        }
    }
}

} // namespace
