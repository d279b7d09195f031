#pragma once
// Where the keyboard focus is. While the keyboard is in use (a key press turns it on, a
// mouse press off) a ring in the theme's focus colour stands around the focused widget,
// a small gap outside its edge and above every other widget of its window, so the same
// ring shows on cards, rows, tiles, switches, fields and buttons in either theme. It is
// cut to the part of the widget that a scrolling view shows. It stands just above the
// part of the window that holds the widget (the page, or the sheet), so what is laid
// over that part later (a toast, a newer sheet) covers the ring as it covers the widget.
//
// A widget gives the ring its shape with two properties: "focusRadius" (the corner
// radius, an int) and "focusInsets" (a QMargins kept inside its rectangle, as a card
// keeps room for its shadow). A wrapper that one child fills entirely takes the shape of
// that child. Without them the ring follows a button's radius. A widget that marks its
// focus itself (a text field's box) sets "drawsOwnFocus" and gets no ring.

class QWidget;

namespace focus_ring {

// Turns the ring on for the application; later calls do nothing.
void install();
// The widget the ring stands around now, or null when none shows.
QWidget *target();
// The ring's widget (for a test to look at), or null.
QWidget *ring();
// Whether the keyboard is in use (a key pressed since the last mouse press).
bool keyboardInUse();
// The widget the ring goes around for the focus widget `focus`: the widget that hands
// its focus to `focus` (a text field's box), else `focus`.
QWidget *ringedWidget(QWidget *focus);

} // namespace focus_ring
