#pragma once
// The settings tab's sheets (logout confirmation, password change) and what follows them.

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class SettingsPageState;

// The bold title of a sheet.
QLabel *sheetTitle(const QString &key);

// A confirmation: a bold title, one line of text, a full-width action in the error
// colour and a full-width outlined cancel. True only when the action was chosen (a
// cancel, a click beside the sheet or a page that went away give false).
QCoro::Task<bool> askToConfirm(QWidget *context, const QString &titleKey, const QString &text, const QString &actionKey);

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
