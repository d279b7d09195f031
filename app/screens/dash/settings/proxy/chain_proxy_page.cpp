/*
 * Shows the chained proxies as list rows and passes the user's actions to ChainProxyState. The
 * page keeps no copy of the list: whenever the state reports a change, refresh() builds the rows
 * anew from it. Taps open an editor working on the same state, and switches call its toggle(), so
 * both come back to the page through the same signal.
 */
#include "screens/dash/settings/proxy/chain_proxy_page.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/auth/auth_widgets.h"
#include "screens/dash/settings/proxy/chain_proxy_editor.h"

namespace {

UserListTexts chainTexts() {
    UserListTexts t;
    t.title = translate(QStringLiteral("chain.title"));
    t.addTitle = translate(QStringLiteral("chain.add_title"));
    t.pending = translate(QStringLiteral("chain.changed_pending"));
    t.apply = translate(QStringLiteral("chain.apply"));
    t.empty = translate(QStringLiteral("chain.empty"));
    t.emptyHint = translate(QStringLiteral("chain.empty_hint"));
    t.hint = translate(QStringLiteral("chain.hint"));
    t.emptyGlyph = QStringLiteral("⛓");
    return t;
}

} // namespace

ChainProxyPage::ChainProxyPage(QWidget *parent) : ChainProxyPage(ConnectionController::instance(), parent) {}

ChainProxyPage::ChainProxyPage(ConnectionController &connection, QWidget *parent)
    : UserListPage(chainTexts(), parent), m_state(new ChainProxyState(connection, this)) {
    connect(m_state, &ChainProxyState::changed, this, &ChainProxyPage::refresh);
    connect(m_state, &ChainProxyState::toastRequested, this,
            [this](ToastKind kind, const QString &message) { showToast(this, kind, message); });
    bindRestart(m_state->restart());
    // Draws the loading view first. The connections above must precede load(), which reports its
    // end only through changed().
    refresh();
    platform::spawn(m_state->load(), QStringLiteral("[Settings] chained proxies"));
}

// The state is a child object and is deleted only after this body has run. Disposing it first
// makes coroutines that resume in between stop instead of reporting to a page being torn down.
ChainProxyPage::~ChainProxyPage() { m_state->dispose(); }

void ChainProxyPage::showEditor(std::optional<int> index) {
    auto *sheet = new BottomSheetWrapper({new ChainProxyEditor(m_state, index)}, true);
    // The sheet's result is not needed, because the editor writes to m_state itself.
    platform::spawn(showAppBottomSheet(this, sheet), QStringLiteral("[Settings] chained-proxy editor"));
}

void ChainProxyPage::refresh() {
    const AppTheme &t = AppTheme::current();
    QList<UserListRow> rows;
    const QList<ChainProxy> &proxies = m_state->proxies();
    for (int i = 0; i < proxies.size(); ++i) {
        const ChainProxy &proxy = proxies[i];
        UserListRow row;
        row.glyph = QStringLiteral("⛓");
        row.title = proxy.name;
        const bool http = proxy.type == QLatin1String("http");
        row.badge = translate(http ? QStringLiteral("chain.type_http") : QStringLiteral("chain.type_socks"));
        row.badgeColor = t.primary;
        row.subtitle = translate(QStringLiteral("chain.via"), {m_state->detourDisplay(proxy.detour)});
        if (m_state->droppedByBuilder(i)) row.warning = translate(QStringLiteral("chain.dropped"));
        row.enabled = proxy.enabled;
        // The callbacks hold a position, not a proxy. That works because a deletion triggers a
        // rebuild: once row 0 of three is deleted, the former row 1 is created again with i = 0.
        row.onTap = [this, i] { showEditor(i); };
        row.onToggle = [this, i](bool on) { m_state->toggle(i, on); };
        rows << row;
    }
    redraw(m_state->loading(), m_state->pending(), m_state->applying(), rows);
}
