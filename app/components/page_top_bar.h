#pragma once
// The top bar of a page pushed on the navigator: a back button that pops the page and
// the page's title in the middle, retranslated when the language changes.

#include <QString>

class QWidget;

// A bar for `page`; the back button pops the navigator that shows the page. `trailing`,
// when given, is the page's action at the right end. An empty `titleKey` leaves the
// title label (named "pageTitle") to the page.
QWidget *pageTopBar(QWidget *page, QString titleKey, QWidget *trailing = nullptr);
