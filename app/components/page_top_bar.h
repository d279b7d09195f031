#pragma once
// The top bar of a page pushed on the navigator: a back button that pops the page and
// the page's title in the middle, retranslated when the language changes.

#include <QString>

class QWidget;

// A bar for `page`; the back button pops the navigator that shows the page.
QWidget *pageTopBar(QWidget *page, QString titleKey);
