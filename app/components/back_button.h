#pragma once
// The back arrow of a page's top bar: a round 40 by 40 button with a chevron in the
// text colour, named "Back" in the interface language for its tooltip and for screen
// readers. Escape does what it does (platform::Navigator finds it by "navigatesBack").

#include <QPushButton>

class BackButton : public QPushButton {
    Q_OBJECT
public:
    explicit BackButton(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    void retranslate();
    QColor m_appliedColor;
};
