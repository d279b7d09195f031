/*
 * Makes labels that show markup as typed, with an optional style sheet.
 */
#include "components/plain_label.h"

#include <QLabel>

QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *plainLabel(const QString &text, const QString &styleSheet, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    // An empty style sheet leaves the label as the shorter overload made it.
    if (!styleSheet.isEmpty()) label->setStyleSheet(styleSheet);
    return label;
}
