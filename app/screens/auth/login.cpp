#include "screens/auth/login.h"

#include "platform/localization.h"

LoginScreen::LoginScreen(QWidget *parent)
    : PlaceholderPage(TR_KEY("shell.login_title"), TR_KEY("shell.login_hint"), parent) {}
