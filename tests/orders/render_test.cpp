// Renders the orders list, an order's detail, the deposit and gift-card sheets and the
// invitation page of the demo account offscreen in the light and dark themes. With
// QELM_SCREENS_DIR set the pictures are written there (docs/screens/ of the repository
// is made this way); otherwise to a temporary folder.
#include "purchase/purchase_fixture.h"

#include "components/bottom_sheet.h"
#include "components/ios_style_input.h"
#include "platform/navigation.h"
#include "screens/dash/settings/deposit_sheet.h"
#include "screens/dash/settings/deposit_sheet_state.h"
#include "screens/dash/settings/invite_page.h"
#include "screens/dash/settings/invite_state.h"
#include "screens/dash/settings/order_detail_page.h"
#include "screens/dash/settings/order_detail_state.h"
#include "screens/dash/settings/orders_page.h"
#include "screens/dash/settings/orders_state.h"
#include "screens/dash/settings/redeem_sheet.h"
#include "support/render_support.h"

#include <QApplication>
#include <QImage>

namespace {

class AccountRender : public PurchaseTest {
protected:
    void TearDown() override {
        render::resetTheme();
        PurchaseTest::TearDown();
    }
    void save(QWidget &window, const QString &name, bool dark) {
        EXPECT_TRUE(render::saveGrab(window, env.path() + QStringLiteral("/screens"), name, dark)) << name.toStdString();
    }
};

TEST_F(AccountRender, OrdersDepositGiftCardAndInvitations) {
    serveAccount();
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        {
            platform::Navigator nav;
            nav.resize(440, 780);
            auto *page = new OrdersPage();
            nav.push(page);
            nav.show();
            ASSERT_TRUE(waitUntil([&] { return !page->state()->loading(); }));
            save(nav, QStringLiteral("orders"), dark);
            auto *detail = qobject_cast<OrderDetailPage *>(page->openOrder(QStringLiteral("2026121514253391821")));
            ASSERT_TRUE(waitUntil([&] { return !detail->state()->loading(); }));
            detail->state()->chooseMethod(2);
            save(nav, QStringLiteral("order_detail"), dark);
        }
        {
            QWidget window;
            window.resize(440, 780);
            window.show();
            DepositSheet *sheet = showDepositSheet(&window, {});
            sheet->state()->chooseChip(100);
            waitUntil([] { return false; }, 400ms); // the sheet's slide and the chip's change
            save(window, QStringLiteral("deposit"), dark);
            runTask(sheet->state()->submitOrder());
            ASSERT_EQ(sheet->state()->step(), 1);
            sheet->state()->selectMethod(2);
            waitUntil([] { return false; }, 400ms); // the step chips' change
            save(window, QStringLiteral("deposit_order"), dark);
        }
        {
            QWidget window;
            window.resize(440, 780);
            window.show();
            RedeemSheet *sheet = showRedeemSheet(&window, {});
            sheet->codeField()->setText(QStringLiteral("QELM-GIFT-BAL100"));
            save(window, QStringLiteral("gift_card"), dark);
        }
        {
            platform::Navigator nav;
            nav.resize(440, 900);
            auto *page = new InvitePage();
            nav.push(page);
            nav.show();
            ASSERT_TRUE(waitUntil([&] { return !page->state()->loading(); }));
            save(nav, QStringLiteral("invitations"), dark);
            // The withdraw sheet with a method chosen.
            BottomSheetWrapper *sheet = page->openWithdrawSheet();
            ASSERT_NE(sheet, nullptr);
            sheet->findChild<CommissionSheetState *>()->chooseMethod(QStringLiteral("USDT"));
            waitUntil([] { return false; }, 400ms); // the sheet's slide and the row's change
            save(nav, QStringLiteral("invite_withdraw"), dark);
            closeSheet(sheet);
        }
        serveAccount(); // the deposit cancelled the pending order: the next theme starts afresh
    }
}

} // namespace
