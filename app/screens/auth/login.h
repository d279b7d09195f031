/*
 * Declares a page that adds only a constructor to PlaceholderPage.
 */
#pragma once
// The sign-in screen.

#include "components/placeholder_page.h"

class LoginScreen : public PlaceholderPage {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);
};
