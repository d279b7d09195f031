#pragma once
// Finds the labels of a shown screen that do not fit the room they are given: a one-line
// label or button whose text is wider than its box, an empty field whose hint is wider
// than the field, a wrapping label that needs more height than it has, a label cut with an ellipsis (by ElidedLabel or by hand, its full
// text kept as its tooltip), a widget that painted a text cut (text_fit), and any text
// widget that reaches out of a widget around it (the window included), where it is
// clipped. The screens are rendered in the six interface languages at the window's
// fixed size, 400 by 647. A text of the panel or the user (a ticket's subject), marked
// with the property "panelText", may be cut to its room: it can be of any length.
// The same pass finds the labels whose colour does not read on what is drawn under them,
// which catches a screen that paints a text in a colour outside the theme's table, and
// the tooltips that do not show whole inside the window.

#include "components/elided_label.h"
#include "components/text_fit.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "support/render_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace fit {

inline constexpr int kWindowWidth = 400;
inline constexpr int kWindowHeight = 647;

inline const QStringList &locales() {
    static const QStringList all = {QStringLiteral("zh_CN"), QStringLiteral("zh_HK"), QStringLiteral("en"),
                                    QStringLiteral("ja"),    QStringLiteral("ko"),    QStringLiteral("vi")};
    return all;
}

// Lets layouts settle (one can raise another a level up) and paints `root` once, so
// painted widgets note what they cut.
inline void settle(QWidget *root) {
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    (void)root->window()->grab();
}

namespace detail {

inline QString describe(const QWidget *w, const QString &text, const char *why) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    return QStringLiteral("%1 \"%2\" %3").arg(name, text, QLatin1String(why));
}

// The horizontal room a scrolling view gives: none is clipped by a viewport that scrolls
// sideways, so only views without a horizontal bar count.
inline bool clipsSideways(const QWidget *a) {
    auto *area = qobject_cast<const QAbstractScrollArea *>(a->parentWidget());
    if (!area || area->viewport() != a) return true;
    return area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
}

inline bool plainText(const QLabel *label) {
    if (label->textFormat() == Qt::PlainText) return true;
    if (label->textFormat() == Qt::RichText) return false;
    return !Qt::mightBeRichText(label->text());
}

} // namespace detail

// What is cut under `root`, one line each; empty when everything fits.
inline QStringList cutLabels(QWidget *root) {
    QStringList cut;
    // A screen that needs more than the window's width is cut at its right edge.
    if (root->window()->minimumSizeHint().width() > kWindowWidth)
        cut << QStringLiteral("the screen needs %1 pixels of width").arg(root->window()->minimumSizeHint().width());
    for (QScrollBar *bar : root->findChildren<QScrollBar *>())
        if (bar->orientation() == Qt::Horizontal && bar->isVisible() && bar->maximum() > 0)
            cut << QStringLiteral("%1 scrolls sideways by %2 pixels").arg(bar->parentWidget()->parentWidget()->metaObject()->className()).arg(bar->maximum());
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisible() || w->objectName() == QLatin1String("focusRing")) continue;
        for (const QString &text : text_fit::cutTexts(w)) cut << detail::describe(w, text, "painted cut");
        QString text;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            label->ensurePolished();
            text = label->text();
            const QRect room = label->contentsRect();
            if (label->property("panelText").toBool()) {
                // Cut on purpose, see above.
            } else if (auto *elided = qobject_cast<ElidedLabel *>(label)) {
                if (elided->text() != elided->fullText()) cut << detail::describe(w, elided->fullText(), "elided");
                text = elided->fullText();
            } else if (!label->toolTip().isEmpty() && label->text() != label->toolTip() &&
                       label->text().endsWith(QChar(0x2026))) {
                cut << detail::describe(w, label->toolTip(), "elided");
            } else if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height() + 1)
                    cut << detail::describe(w, text, "wraps taller than its box");
            } else if (detail::plainText(label)) {
                const QStringList lines = text.split(QLatin1Char('\n'));
                int widest = 0;
                for (const QString &line : lines) widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
                const int indent = label->indent() > 0 ? label->indent() : 0;
                if (widest + indent > room.width() + 1) cut << detail::describe(w, text, "wider than its box");
            } else {
                QTextDocument doc;
                doc.setDefaultFont(label->font());
                doc.setHtml(text);
                doc.setDocumentMargin(0);
                if (doc.idealWidth() > room.width() + 1) cut << detail::describe(w, text, "wider than its box");
            }
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            // An empty field's hint, which the field cuts with an ellipsis to its room.
            if (!edit->text().isEmpty() || edit->placeholderText().isEmpty()) continue;
            edit->ensurePolished();
            text = edit->placeholderText();
            const QRect room = edit->contentsRect().marginsRemoved(edit->textMargins());
            // The field keeps 2 pixels at each side of its text.
            if (edit->fontMetrics().horizontalAdvance(text) > room.width() - 4) cut << detail::describe(w, text, "hint wider than its field");
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (button->text().isEmpty()) continue;
            button->ensurePolished();
            text = button->text();
            int need = button->fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&')));
            if (!button->icon().isNull()) need += button->iconSize().width() + 4;
            QRect room = button->rect();
            if (auto *push = qobject_cast<QPushButton *>(button)) {
                QStyleOptionButton option;
                option.initFrom(push);
                option.text = text;
                option.icon = push->icon();
                option.iconSize = push->iconSize();
                room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
            }
            if (need > room.width() + 1) cut << detail::describe(w, text, "wider than its button");
        } else {
            continue;
        }
        // Reaching out of a widget around it: the part outside is not drawn.
        const QRect own(w->mapTo(root->window(), QPoint(0, 0)), w->size());
        for (QWidget *a = w->parentWidget(); a; a = a->parentWidget()) {
            const QRect around(a->mapTo(root->window(), QPoint(0, 0)), a->size());
            if (detail::clipsSideways(a) && (own.left() < around.left() - 1 || own.right() > around.right() + 1)) {
                cut << detail::describe(w, text, "reaches out of the widget around it");
                break;
            }
            if (a->isWindow()) break;
        }
    }
    return cut;
}

// The labels under `root` whose text does not read on what is painted under it: the
// label's text colour (laid over it where it is see-through) against the colour that
// covers most of the label's edge, 4.5:1, or 3:1 for large text (24 pixels, or 19 bold).
// Left out: disabled labels (faint on purpose), labels not wholly in view, labels under
// an open sheet's shade, and labels that colour their own rich text.
inline QStringList unreadableLabels(QWidget *root) {
    QStringList out;
    QWidget *window = root->window();
    const QImage image = window->grab().toImage();
    const QList<platform::Sheet *> sheets = platform::Sheet::openSheets();
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisible() || !label->isEnabled() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        if (!detail::plainText(label) && label->text().contains(QLatin1String("color"), Qt::CaseInsensitive)) continue;
        if (label->visibleRegion().boundingRect() != label->rect()) continue;
        if (!sheets.isEmpty() && sheets.last()->window() == window && !sheets.last()->isAncestorOf(label)) continue;
        label->ensurePolished();
        const QRect box(label->mapTo(window, QPoint(0, 0)), label->size());
        if (!image.rect().contains(box)) continue;
        std::map<QRgb, int> counts;
        for (int x = box.left(); x <= box.right(); ++x)
            for (int y : {box.top(), box.bottom()}) ++counts[image.pixel(x, y)];
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x : {box.left(), box.right()}) ++counts[image.pixel(x, y)];
        const QColor under(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first);
        const QColor text = AppTheme::composite(label->palette().color(label->foregroundRole()), under);
        const QFontInfo font(label->font());
        const bool large = font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.bold());
        const double ratio = render::contrastRatio(text, under);
        if (ratio < (large ? 3.0 : 4.5))
            out << detail::describe(label, label->text().left(40), "does not read")
                       + QStringLiteral(": %1 on %2, %3:1").arg(text.name(), under.name()).arg(ratio, 0, 'f', 2);
    }
    return out;
}

// The tooltips under `root` that do not show whole inside the window: each widget's
// tooltip and those of an item view's rows in view, shown as a hovering pointer shows
// them; the part of a tooltip outside the window is cut off where the window meets the
// screen's edge.
inline QStringList tooltipsOutside(QWidget *root) {
    QStringList out;
    QWidget *window = root->window();
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    auto check = [&](QWidget *w, const QPoint &at, const QString &what) {
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        QWidget *tip = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) tip = top;
        if (!tip) return;
        const QRect shown(tip->pos(), tip->size());
        if (!frame.contains(shown))
            out << QStringLiteral("tooltip of %1 \"%2\" reaches out of the window: %3,%4 %5x%6 in %7,%8 %9x%10")
                       .arg(w->metaObject()->className(), what.left(40))
                       .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                       .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
        tip->hide();
    };
    // Showing a tooltip can let the screen rebuild some of its widgets.
    QList<QPointer<QWidget>> widgets;
    for (QWidget *w : root->findChildren<QWidget *>()) widgets << w;
    for (const QPointer<QWidget> &w : widgets) {
        if (!w || !w->isVisible() || w->visibleRegion().isEmpty()) continue;
        if (!w->toolTip().isEmpty()) check(w, w->visibleRegion().boundingRect().center(), w->toolTip());
        if (!w) continue;
        auto *view = qobject_cast<QAbstractItemView *>(w);
        if (!view || !view->model()) continue;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            const QRect r = view->visualRect(index);
            if (!view->viewport()->rect().contains(r.center())) continue;
            const QString tip = index.data(Qt::ToolTipRole).toString();
            if (!tip.isEmpty()) check(view->viewport(), r.center(), tip);
        }
    }
    return out;
}

// Success when nothing under `root` is cut and every label reads; else the list of what
// does not. The picture of a screen that fails goes to QELM_SCREENS_DIR (when set) as
// fit_<what>.png.
inline ::testing::AssertionResult fits(QWidget *root, const QString &what) {
    QStringList cut = cutLabels(root);
    cut << unreadableLabels(root);
    cut << tooltipsOutside(root);
    if (cut.isEmpty()) return ::testing::AssertionSuccess();
    const QString dir = qEnvironmentVariable("QELM_SCREENS_DIR");
    if (!dir.isEmpty()) root->window()->grab().save(dir + QStringLiteral("/fit_") + QString(what).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".png"));
    return ::testing::AssertionFailure() << what.toStdString() << ":\n" << cut.join(QLatin1Char('\n')).toStdString();
}

// Each of the six languages in turn, `check` run with the screen shown in it; the
// language is English again afterwards.
template <typename Check>
void inEveryLanguage(Check check) {
    for (const QString &locale : locales()) {
        platform::Localization::instance().setLocale(locale);
        check(locale);
    }
    platform::Localization::instance().setLocale(QStringLiteral("en"));
}

} // namespace fit
