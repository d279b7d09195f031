/*
 * Takes over tooltip events for the whole application through an event filter on the application
 * object, and draws the tip itself through QToolTip. The filter finds the text and the area it
 * belongs to, show() breaks the text to the window's width, hands it to the toolkit, then looks up
 * the label the toolkit made and moves it inside the window. An event the filter does not handle
 * goes on to its usual receiver.
 */
#include "components/tooltip_fit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace {

// Between the tooltip and the window's edge, and what the tooltip's frame and margins
// take of its width.
constexpr int kEdge = 4;
constexpr int kFrame = 16;

// `text` in lines at most `width` wide in `font`: broken between words, and inside a
// word only where the word alone is wider.
QStringList wrapped(const QString &text, const QFont &font, int width) {
    // Explicit line breaks split the text first, since each QTextLayout here lays out a single
    // paragraph.
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before textStart() and textLength() are read: it decides how
            // much text the line takes and where the next one begins.
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            ++count;
        }
        layout.endLayout();
        // Keeps a paragraph that gave no line as a blank row, so the spacing of the text survives.
        if (count == 0) lines << QString();
    }
    return lines;
}

class Fitter : public QObject {
public:
    explicit Fitter(QObject *parent) : QObject(parent) { qApp->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override {
        // Both tests come before the casts below, which are valid only for a widget and a help
        // event.
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
        auto *widget = static_cast<QWidget *>(watched);
        auto *help = static_cast<QHelpEvent *>(event);
        QString tip;
        QRect area = widget->rect();
        auto *view = qobject_cast<QAbstractItemView *>(widget->parentWidget());
        // Item views get the event on their viewport, and the tip belongs to the item under the
        // pointer. The area is then that item's rectangle, in viewport coordinates like the
        // position passed to indexAt().
        if (view && view->viewport() == widget) {
            const QModelIndex index = view->indexAt(help->pos());
            if (!index.isValid()) return false;
            tip = index.data(Qt::ToolTipRole).toString();
            area = view->visualRect(index);
        } else {
            tip = widget->toolTip();
        }
        if (tip.isEmpty()) return false;
        show(widget, help->globalPos(), tip, area);
        // Consumes the event; otherwise the widget would go on to show its own, unwrapped tip.
        return true;
    }

private:
    static void show(QWidget *widget, const QPoint &at, const QString &tip, const QRect &area) {
        QWidget *window = widget->window();
        const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
        QString text = tip;
        // Markup is reduced to its text, as the escaping below would show the tags literally:
        // "<b>Hi</b>" becomes "Hi".
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            text = document.toPlainText();
        }
        // In a window 300 wide the lines get 300 - 8 - 16 = 276; the floor of 40 keeps the width
        // usable in a very narrow window.
        const QStringList lines = wrapped(text, QToolTip::font(), std::max(40, frame.width() - 2 * kEdge - kFrame));
        QStringList escaped;
        for (const QString &line : lines) escaped << line.toHtmlEscaped();
        // Each line is escaped before the joining, so only the added breaks act as markup, and
        // "pre" stops the toolkit from wrapping the lines again.
        QToolTip::showText(at, QStringLiteral("<p style='white-space:pre'>%1</p>").arg(escaped.join(QStringLiteral("<br>"))), widget, area);
        QWidget *label = tooltip_fit::shownTip();
        if (!label) return;
        // Within the window, as near as that allows to where the toolkit put it.
        const QRect inside = frame.adjusted(kEdge, kEdge, -kEdge, -kEdge);
        QPoint place = label->pos();
        // The outer max wins, so a label too large for the window keeps its left and top edges
        // visible. With a window at x 100, 300 wide, and a label 120 wide, x stays between 104 and
        // 396 - 120 = 276.
        place.setX(std::max(inside.left(), std::min(place.x(), inside.right() + 1 - label->width())));
        place.setY(std::max(inside.top(), std::min(place.y(), inside.bottom() + 1 - label->height())));
        label->move(place);
    }
};

QPointer<Fitter> &fitter() {
    // The application owns the filter; the QPointer turns null when it is destroyed, so install()
    // never sees a dangling pointer.
    static QPointer<Fitter> f;
    return f;
}

} // namespace

namespace tooltip_fit {

// Needs the application object to exist, as the filter is both its child and installed on it.
void install() {
    if (!fitter()) fitter() = new Fitter(qApp);
}

QWidget *shownTip() {
    // The toolkit offers no access to its label, so it is found by object name; one that is hidden
    // does not count.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return w;
    return nullptr;
}

} // namespace tooltip_fit
