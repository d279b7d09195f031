#pragma once
// The settings tab's confirmation sheets and what follows them.

#include <QWidget>

#include <qcoro/qcorotask.h>

class SettingsPageState;

// The logout confirmation: on confirm the sheet closes and the logout starts.
QCoro::Task<void> showLogoutSheet(QWidget *context, SettingsPageState *state);
// The page stack becomes the sign-in screen, so back cannot return to the dashboard.
void showLoginAfterLogout(QWidget *context);
