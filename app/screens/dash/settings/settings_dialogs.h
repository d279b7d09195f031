#pragma once
// The settings tab's sheets (logout confirmation, password change) and what follows them.

#include <QWidget>

#include <qcoro/qcorotask.h>

class SettingsPageState;

// The logout confirmation: on confirm the sheet closes and the logout starts.
QCoro::Task<void> showLogoutSheet(QWidget *context, SettingsPageState *state);
// The page stack becomes the sign-in screen, so back cannot return to the dashboard.
void showLoginAfterLogout(QWidget *context);

class ChangePasswordState;

// The change-password sheet: old, new and repeated password and a submit button; a new
// opening starts with empty fields. Returns at once.
void showChangePasswordSheet(QWidget *context);
// The sheet's content over `state` (tests build it without opening it).
class BottomSheetWrapper *buildChangePasswordSheet(ChangePasswordState *state);
