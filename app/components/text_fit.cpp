#include "components/text_fit.h"

#include <QVariant>
#include <QWidget>

namespace {

constexpr const char *kCutProperty = "cutTexts";

} // namespace

namespace text_fit {

void beginPaint(QWidget *owner) {
    if (owner && owner->property(kCutProperty).isValid()) owner->setProperty(kCutProperty, QVariant());
}

QString elided(QWidget *owner, const QFontMetricsF &metrics, const QString &text, double width) {
    // Half a pixel of slack: the advance is fractional and the room often whole.
    if (metrics.horizontalAdvance(text) <= width + 0.5) return text;
    if (owner) owner->setProperty(kCutProperty, cutTexts(owner) << text);
    return metrics.elidedText(text, Qt::ElideRight, width);
}

QStringList cutTexts(const QWidget *owner) { return owner ? owner->property(kCutProperty).toStringList() : QStringList(); }

} // namespace text_fit
