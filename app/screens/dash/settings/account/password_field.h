#pragma once
// The password field of the change-password sheet: the application's text field with
// its eye toggle, hiding its text until the eye is tapped, in the sheet's smaller look
// (14-point text, corners of radius 10, a faint fill without an outline).

#include "components/ios_style_input.h"

class PasswordField : public IosStyleInput {
    Q_OBJECT
public:
    explicit PasswordField(const QString &hint, QWidget *parent = nullptr);

    static constexpr int kRadius = 10;
};
