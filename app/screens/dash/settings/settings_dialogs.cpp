#include "screens/dash/settings/settings_dialogs.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/login.h"
#include "screens/dash/settings/settings_page_state.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

QCoro::Task<void> showLogoutSheet(QWidget *context, SettingsPageState *state) {
    QPointer<SettingsPageState> target(state);
    auto *title = new QLabel(translate(QStringLiteral("auth.logout")));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    auto *text = new QLabel(translate(QStringLiteral("settings.logout_desc")));
    text->setWordWrap(true);
    auto *confirm = new QPushButton(translate(QStringLiteral("settings.confirm_logout")));
    confirm->setProperty("kind", "danger");
    auto *cancel = new QPushButton(translate(QStringLiteral("common.cancel")));
    cancel->setProperty("kind", "outlined");
    auto *sheet = new BottomSheetWrapper({title, text, confirm, cancel}, false);
    QObject::connect(confirm, &QPushButton::clicked, sheet, [sheet] { closeSheet(sheet, true); });
    QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { closeSheet(sheet, false); });
    auto open = showAppBottomSheet(context, sheet);
    const nlohmann::json confirmed = co_await std::move(open);
    if (confirmed == true && target) platform::spawn(target->handleLogout(), QStringLiteral("logout"));
}

void showLoginAfterLogout(QWidget *context) {
    auto *login = new LoginScreen();
    if (auto *nav = platform::Navigator::of(context)) nav->pushAndRemoveAll(login);
    else delete login;
}
