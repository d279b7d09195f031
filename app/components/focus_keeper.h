#pragma once
// Keeps the keyboard focus where a keyboard user can see and use it.
//
// - A widget that gets the focus from the keyboard (Tab, Backtab, or brought back here)
//   is scrolled into full view in every scrolling view around it, clear of what floats
//   over the bottom of its page: a widget around the view says how much with the
//   property "coveredBottom" (an int, the pixels covered at its own bottom edge), as
//   the dashboard does for its floating tab bar.
// - When the focused control goes away while the keyboard is in use (deleted, as a row
//   that is built again, or hidden with a part of its page, as a banner's button), the
//   focus goes to the control that now stands nearest to where it was, inside the newest
//   sheet when one is open, rather than to none or to the next one in the Tab order
//   wherever that lies. A page or sheet that goes gives the focus back its own way.

class QWidget;

namespace focus_keeper {

// Turns both on for the application; later calls do nothing.
void install();
// Scrolls `widget` into full view as above.
void scrollIntoView(QWidget *widget);

} // namespace focus_keeper
