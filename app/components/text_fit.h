#pragma once
// Texts that a widget paints itself in a room of its own choosing. A text wider than its
// room is cut with an ellipsis, and the widget keeps a note of it until its next paint,
// so a check of a screen finds every label that did not fit, painted or not.

#include <QFontMetricsF>
#include <QString>
#include <QStringList>

class QWidget;

namespace text_fit {

// Forgets the texts `owner` cut before; a widget calls it at the start of its paint.
void beginPaint(QWidget *owner);
// `text` as it fits `width` in `metrics`: whole, or cut with an ellipsis and noted on
// `owner`.
QString elided(QWidget *owner, const QFontMetricsF &metrics, const QString &text, double width);
// The texts `owner` had to cut when it was last painted.
QStringList cutTexts(const QWidget *owner);

} // namespace text_fit
