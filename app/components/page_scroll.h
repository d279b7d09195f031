#pragma once
// The scroll area of a page's body: vertical only, frameless, the body taking the width.

class QScrollArea;
class QWidget;

// A scroll area holding `body`, which is marked as a page (it takes the page background).
QScrollArea *pageScrollArea(QWidget *body, QWidget *parent = nullptr);
