// Renders the orders list, an order's detail, the deposit and gift-card sheets and the
// invitation page of the demo account offscreen in the light and dark themes. With
// QELM_SCREENS_DIR set the pictures are written there (docs/screens/ of the repository
// is made this way); otherwise to a temporary folder.
#include "purchase/purchase_fixture.h"

#include "components/bottom_sheet.h"
#include "components/ios_style_input.h"
#include "components/payment_address_box.h"
#include "platform/navigation.h"
#include "screens/dash/settings/billing/deposit_sheet.h"
#include "screens/dash/settings/billing/deposit_sheet_state.h"
#include "screens/dash/settings/billing/invite_page.h"
#include "screens/dash/settings/billing/invite_state.h"
#include "screens/dash/settings/billing/order_detail_page.h"
#include "screens/dash/settings/billing/order_detail_state.h"
#include "screens/dash/settings/billing/orders_page.h"
#include "screens/dash/settings/billing/orders_state.h"
#include "screens/dash/settings/billing/redeem_sheet.h"
#include "support/animation_clock.h"
#include "support/label_fit.h"
#include "support/render_support.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <functional>

namespace {

class AccountRender : public PurchaseTest {
protected:
    // The slides and the chips' changes stand where a picture wants them.
    SteppedAnimationClock animations;
    void TearDown() override {
        render::resetTheme();
        PurchaseTest::TearDown();
    }
    void save(QWidget &window, const QString &name, bool dark) {
        EXPECT_TRUE(render::saveGrab(window, env.path() + QStringLiteral("/screens"), name, dark)) << name.toStdString();
    }
    void eachScreen(QSize size, const std::function<void(QWidget &, const QString &)> &shown);
};

// Each page and sheet with the demo account's data, in a window of `size`: `shown` is
// called with the window and the picture's name.
void AccountRender::eachScreen(QSize size, const std::function<void(QWidget &, const QString &)> &shown) {
    {
        platform::Navigator nav;
        nav.resize(size);
        auto *page = new OrdersPage(browser);
        nav.push(page);
        nav.show();
        waitUntil([&] { return !page->state()->loading(); });
        shown(nav, QStringLiteral("orders"));
        auto *detail = qobject_cast<OrderDetailPage *>(page->openOrder(QStringLiteral("2026121514253391821")));
        waitUntil([&] { return !detail->state()->loading(); });
        detail->state()->chooseMethod(2);
        shown(nav, QStringLiteral("order_detail"));
        // No browser took the payment page: its address under the pay box.
        openerWorks = false;
        runTask(detail->state()->checkout());
        ASSERT_NE(detail->paymentAddressBox(), nullptr);
        shown(nav, QStringLiteral("order_detail_pay_address"));
        openerWorks = true;
    }
    {
        QWidget window;
        window.resize(size);
        window.show();
        DepositSheet *sheet = showDepositSheet(&window, {}, browser);
        sheet->state()->chooseChip(100);
        animations.advance(400); // the sheet's slide and the chip's change
        shown(window, QStringLiteral("deposit"));
        runTask(sheet->state()->submitOrder());
        ASSERT_EQ(sheet->state()->step(), 1);
        sheet->state()->selectMethod(2);
        animations.advance(400); // the step chips' change
        shown(window, QStringLiteral("deposit_order"));
    }
    {
        QWidget window;
        window.resize(size);
        window.show();
        RedeemSheet *sheet = showRedeemSheet(&window, {});
        sheet->codeField()->setText(QStringLiteral("QELM-GIFT-BAL100"));
        shown(window, QStringLiteral("gift_card"));
    }
    {
        platform::Navigator nav;
        nav.resize(size.width(), std::max(size.height(), 900));
        auto *page = new InvitePage();
        nav.push(page);
        nav.show();
        waitUntil([&] { return !page->state()->loading(); });
        shown(nav, QStringLiteral("invitations"));
        // The withdraw sheet with a method chosen.
        BottomSheetWrapper *sheet = page->openWithdrawSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<CommissionSheetState *>()->chooseMethod(QStringLiteral("USDT"));
        animations.advance(400); // the sheet's slide and the row's change
        shown(nav, QStringLiteral("invite_withdraw"));
        closeSheet(sheet);
    }
    {
        // The transfer sheet with its amount field empty, in the window's own size.
        platform::Navigator nav;
        nav.resize(size);
        auto *page = new InvitePage();
        nav.push(page);
        nav.show();
        waitUntil([&] { return !page->state()->loading(); });
        BottomSheetWrapper *sheet = page->openTransferSheet();
        ASSERT_NE(sheet, nullptr);
        animations.advance(400); // the sheet's slide
        shown(nav, QStringLiteral("invite_transfer"));
        closeSheet(sheet);
    }
    serveAccount(); // the deposit cancelled the pending order: the next round starts afresh
}

TEST_F(AccountRender, OrdersDepositGiftCardAndInvitations) {
    serveAccount();
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        eachScreen(QSize(440, 780), [&](QWidget &window, const QString &name) {
            if (name != QLatin1String("invite_transfer")) save(window, name, dark);
        });
    }
}

TEST_F(AccountRender, EveryLabelFitsTheWindowInEveryLanguage) {
    serveAccount();
    render::applyTheme(false);
    fit::inEveryLanguage([&](const QString &locale) {
        eachScreen(QSize(fit::kWindowWidth, fit::kWindowHeight), [&](QWidget &window, const QString &name) {
            fit::settle(&window);
            EXPECT_TRUE(fit::fits(&window, locale + QLatin1Char(' ') + name));
        });
    });
}

} // namespace
