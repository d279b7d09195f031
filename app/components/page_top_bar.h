#pragma once
// The top bar of a page pushed over another: the back arrow (BackButton) at the left,
// the title in the centre, and at the right an optional widget (else room as wide as
// the back button, so the title stays centred). The page connects the back button.

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

struct PageTopBar {
    QHBoxLayout *layout = nullptr;
    QPushButton *back = nullptr;
    // The title, for a page that sets it again (a new language, a loaded subject).
    QLabel *title = nullptr;
};

PageTopBar pageTopBar(const QString &title, QWidget *trailing = nullptr);
// The back button pops the navigator that shows `page`.
void popOnBack(const PageTopBar &bar, QWidget *page);
// The title again, after a change of language (the back arrow follows by itself).
void setPageTopBarTexts(const PageTopBar &bar, const QString &title);
// The bar with the translation of `titleKey` for a page on a navigator: its texts follow
// a language change for as long as `page` exists, and its back button closes `page`.
PageTopBar translatedPageTopBar(QWidget *page, const QString &titleKey, QWidget *trailing = nullptr);
