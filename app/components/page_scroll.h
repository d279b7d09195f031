#pragma once
// The scroll area of a page's body: vertical only, frameless, the body taking the width.
// It takes no Tab stop of its own (a ring around the whole body): Tab goes to the
// controls inside, and a control that takes the focus is scrolled into view. A view of
// text alone, with no control to move to, gives it a Tab stop again (setFocusPolicy), so
// that the keyboard scrolls it.

class QScrollArea;
class QWidget;

// A scroll area holding `body`, which is marked as a page (it takes the page background).
QScrollArea *pageScrollArea(QWidget *body, QWidget *parent = nullptr);

// A scroll area holding `body` over its parent's own background (sheets, pull-to-refresh
// lists): vertical only, frameless, neither the viewport nor the body painting a fill.
QScrollArea *transparentScrollArea(QWidget *body, QWidget *parent = nullptr);
