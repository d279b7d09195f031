/*
 * Builds one row as a bordered line of labels inside a Pressable, which gets the tap callback. The
 * chosen look is fixed when the row is built, so a new choice needs new rows.
 */
#include "components/payment_method_row.h"

#include "app_theme.h"
#include "components/pressable.h"

#include <QHBoxLayout>
#include <QLabel>

Pressable *paymentMethodRow(const QString &name, bool chosen, const QString &note, std::function<void()> onTap) {
    const AppTheme &theme = AppTheme::current();
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("methodRow"));
    line->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border off the labels inside.
    line->setStyleSheet(QStringLiteral("#methodRow{border:%1px solid %2; border-radius:12px;}")
                            .arg(chosen ? 2 : 1)
                            .arg(cssColor(chosen ? theme.primary : theme.outline)));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(14, 10, 14, 10);
    for (const QString &text : {chosen ? QStringLiteral("◉") : QStringLiteral("○"), name}) {
        auto *label = new QLabel(text, line);
        label->setTextFormat(Qt::PlainText);
        // The name takes the spare width, which pushes the note to the right edge; the mark keeps
        // its own width.
        row->addWidget(label, text == name ? 1 : 0);
    }
    if (!note.isEmpty()) {
        auto *label = new QLabel(note, line);
        label->setTextFormat(Qt::PlainText);
        label->setProperty("muted", true);
        row->addWidget(label);
    }
    return new Pressable(line, std::move(onTap));
}
