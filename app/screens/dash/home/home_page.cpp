/*
 * Builds the home tab and ties its state to the widgets around it. The constructor creates the
 * view over the state, gives the state its prompts and signal handlers, and starts it last; from
 * then on the state asks and the page shows. A return from paying, or a paid order, makes the
 * connection fetch the subscription again.
 */
#include "screens/dash/home/home_page.h"

#include "screens/dash/home/home_build_notices.h"
#include "services/payment_return.h"
#include "services/toast.h"
#include "services/tray_service.h"
#include "services/update_checker.h"

#include "platform/async.h"

#include <QPointer>
#include <QVBoxLayout>

HomePage::HomePage(std::function<void()> onBuyCallback, QWidget *parent)
    : HomePage(ConnectionController::instance(), std::move(onBuyCallback), parent) {}

HomePage::HomePage(ConnectionController &connection, std::function<void()> onBuyCallback, QWidget *parent)
    : QWidget(parent), onBuy(std::move(onBuyCallback)), m_state(new HomePageState(connection, this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = createHomeView(m_state, this);
    layout->addWidget(m_view);

    // The prompts may be called, or still be running, when the page is gone; a guarded pointer
    // turns null then, where a captured this would dangle.
    QPointer<QWidget> self(this);
    m_state->installServicePrompt = [self] { return offerHelperInstall(self); };
    m_state->showWindow = [] { return TrayService::_showMainWindow(); };
    m_state->notices()->showNotice = [self](Notice notice) { return showNoticeSheet(self, std::move(notice)); };
    connect(m_state, &HomePageState::toastRequested, this, [this](ToastKind kind, const QString &text) {
        switch (kind) {
        case ToastKind::success: AppToast::success(this, text); break;
        case ToastKind::error: AppToast::error(this, text); break;
        case ToastKind::info: AppToast::info(this, text); break;
        case ToastKind::warning: AppToast::warning(this, text); break;
        }
    });
    connect(m_state, &HomePageState::updateCheckDue, this, [this](const QString &token) {
        // The page, not the window, is the sheet's context: the offer goes with the page
        // (on sign-out or session expiry).
        platform::spawn(UpdateChecker::check(this, token), QStringLiteral("[Home] update check"));
    });
    // Back from paying in the browser, or an order paid: the plan may have changed.
    const auto refetch = [this] {
        platform::spawn(m_state->connection().fetchSubscribe(), QStringLiteral("[Home] fetch after payment"));
    };
    connect(&PaymentReturn::instance(), &PaymentReturn::returned, m_state, refetch);
    connect(&PaymentReturn::instance(), &PaymentReturn::orderPaid, m_state, refetch);
    // Last on purpose: this opens the connection's session, and the handlers above must be in
    // place before it asks for a prompt or sends a toast.
    m_state->initState();
}

// The state is a child, deleted after this body by the base class; disposing here ends its session
// while the page is still whole.
HomePage::~HomePage() { m_state->dispose(); }

void HomePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    PaymentReturn::instance().pageShown();
}
