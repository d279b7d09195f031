#include "screens/dash/settings/account/password_field.h"

#include <QLineEdit>

PasswordField::PasswordField(const QString &hint, QWidget *parent)
    : IosStyleInput(hint, true, TextInputAction::next, KeyboardType::visiblePassword, parent) {
    QFont f = lineEdit()->font();
    f.setPointSizeF(14);
    lineEdit()->setFont(f);
    // Black at 4 % over the light theme, white at 6 % over the dark one.
    setBoxLook(kRadius, QColor(0, 0, 0, 10), QColor(255, 255, 255, 15));
}
