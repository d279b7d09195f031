#pragma once
// Tooltips that stay inside their window. A widget's tooltip, or the tooltip of an item
// view's row (a node's name), is shown broken into lines no wider than the window, a
// long word (a name without blanks) broken where it must be, and placed within the
// window, so neither the window's edge nor the screen's cuts it off. The text is shown
// as the plain text it is.

class QWidget;

namespace tooltip_fit {

// Turns this on for the application; later calls do nothing.
void install();
// The tooltip shown now, or null.
QWidget *shownTip();

} // namespace tooltip_fit
