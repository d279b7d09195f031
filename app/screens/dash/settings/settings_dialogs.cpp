/*
 * Builds the settings tab's bottom sheets from plain widgets wired by signals, and starts what
 * follows when one is confirmed. On the logout path, showLogoutSheet() awaits askToConfirm() and
 * then spawns the state's logout; showLoginAfterLogout() is the later step that replaces the page
 * stack. The password path splits building from opening: buildChangePasswordSheet() ties the
 * fields and the button to a ChangePasswordState that the sheet owns, and
 * showChangePasswordSheet() opens the result without waiting for it.
 */
#include "screens/dash/settings/settings_dialogs.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/auth_widgets.h"
#include "screens/auth/login.h"
#include "screens/dash/settings/account/change_password_state.h"
#include "screens/dash/settings/account/password_field.h"
#include "screens/dash/settings/settings_page_state.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// The size is scaled from the label's own default font, so a 10 pt default gives a 12 pt title.
QLabel *sheetTitle(const QString &key) {
    auto *title = new QLabel(translate(key));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    return title;
}

// The reference parameters are all read before the co_await. A QCoro task starts running at the
// call, so a caller may pass temporaries and await the task in a later statement, as
// showLogoutSheet() does; reading `text` after the co_await would touch a dead string.
QCoro::Task<bool> askToConfirm(QWidget *context, const QString &titleKey, const QString &text, const QString &actionKey) {
    auto *title = sheetTitle(titleKey);
    title->setObjectName(QStringLiteral("confirmTitle"));
    auto *body = new QLabel(text);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    auto *confirm = new QPushButton(translate(actionKey));
    confirm->setObjectName(QStringLiteral("confirmAction"));
    confirm->setProperty("kind", "danger");
    auto *cancel = new QPushButton(translate(QStringLiteral("common.cancel")));
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    cancel->setProperty("kind", "outlined");
    auto *sheet = new BottomSheetWrapper({title, body, confirm, cancel}, false);
    QObject::connect(confirm, &QPushButton::clicked, sheet, [sheet] { closeSheet(sheet, true); });
    QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { closeSheet(sheet, false); });
    auto open = showAppBottomSheet(context, sheet);
    const nlohmann::json confirmed = co_await std::move(open);
    // Comparing instead of converting makes a null or non-boolean result count as a refusal, where
    // a conversion to bool would throw.
    co_return confirmed == true;
}

QCoro::Task<void> showLogoutSheet(QWidget *context, SettingsPageState *state) {
    // The state can be destroyed while the sheet waits for an answer, so it is checked again after
    // the co_await.
    QPointer<SettingsPageState> target(state);
    auto ask = askToConfirm(context, QStringLiteral("auth.logout"), translate(QStringLiteral("settings.logout_desc")),
                            QStringLiteral("settings.confirm_logout"));
    const bool confirmed = co_await std::move(ask);
    if (confirmed && target) platform::spawn(target->handleLogout(), QStringLiteral("logout"));
}

void showLoginAfterLogout(QWidget *context) {
    // The screen has no parent yet: the navigator takes it, and without one it is deleted here.
    auto *login = new LoginScreen();
    if (auto *nav = platform::Navigator::of(context)) nav->pushAndRemoveAll(login);
    else delete login;
}

BottomSheetWrapper *buildChangePasswordSheet(ChangePasswordState *state) {
    auto *title = sheetTitle(QStringLiteral("settings.change_password"));
    title->setAlignment(Qt::AlignLeft);
    auto *oldField = new PasswordField(translate(QStringLiteral("settings.old_password")));
    oldField->setObjectName(QStringLiteral("oldPassword"));
    auto *newField = new PasswordField(translate(QStringLiteral("settings.new_password")));
    newField->setObjectName(QStringLiteral("newPassword"));
    auto *confirmField = new PasswordField(translate(QStringLiteral("settings.confirm_new_password")));
    confirmField->setObjectName(QStringLiteral("confirmPassword"));
    auto *submit = new QPushButton;
    submit->setObjectName(QStringLiteral("changePasswordSubmit"));
    submit->setProperty("kind", "filled");
    submit->setFixedHeight(48);
    auto *sheet = new BottomSheetWrapper({title, oldField, newField, confirmField, submit}, true);
    // The state lives as long as this opening of the sheet.
    state->setParent(sheet);

    QObject::connect(oldField, &IosStyleInput::textChanged, state, &ChangePasswordState::setOldPassword);
    QObject::connect(newField, &IosStyleInput::textChanged, state, &ChangePasswordState::setNewPassword);
    QObject::connect(confirmField, &IosStyleInput::textChanged, state, &ChangePasswordState::setConfirmation);
    QPointer<ChangePasswordState> target(state);
    // The button and the last field's submit share this path. The guarded pointer is for the
    // field's callback, which, unlike a connection, isn't dropped when the state goes.
    auto run = [target] {
        if (target) platform::spawn(target->submit(), QStringLiteral("password change"));
    };
    QObject::connect(submit, &QPushButton::clicked, state, run);
    confirmField->setOnSubmitted([run](const QString &) { run(); });
    // Raw pointers are enough here: the state is the signal's sender and `submit` its context, so
    // the calls end with either of them.
    auto refresh = [state, submit] {
        submit->setEnabled(!state->submitting());
        submit->setText(translate(state->submitting() ? QStringLiteral("settings.submitting")
                                                      : QStringLiteral("settings.confirm_change")));
    };
    QObject::connect(state, &ChangePasswordState::changed, submit, refresh);
    QObject::connect(state, &ChangePasswordState::toastRequested, sheet,
                     [sheet](ToastKind kind, const QString &text) { showToast(sheet, kind, text); });
    // The window is looked up before closing, because the success toast has to outlive the sheet;
    // the state's other toasts appear on the sheet itself.
    QObject::connect(state, &ChangePasswordState::passwordChanged, sheet, [sheet] {
        QWidget *window = sheet->window();
        closeSheet(sheet);
        showToast(window, ToastKind::success, translate(QStringLiteral("settings.password_changed")));
    });
    // The button was made without a text, so its first one comes from here.
    refresh();
    return sheet;
}

void showChangePasswordSheet(QWidget *context) {
    BottomSheetWrapper *sheet = buildChangePasswordSheet(new ChangePasswordState);
    auto open = showAppBottomSheet(context, sheet);
    Q_UNUSED(open);
}
