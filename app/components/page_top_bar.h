#pragma once
// The top bar of a page pushed over another: a text back button ("‹ Back") at the left,
// the title in the centre, and at the right an optional widget (else room as wide as
// the back button, so the title stays centred). The page connects the back button.

#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

struct PageTopBar {
    QHBoxLayout *layout = nullptr;
    QPushButton *back = nullptr;
};

PageTopBar pageTopBar(const QString &title, QWidget *trailing = nullptr);

// The back button pops the navigator that shows `page`.
void popOnBack(const PageTopBar &bar, QWidget *page);
