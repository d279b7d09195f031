#pragma once
// A label that shows its text as plain text (texts from the panel are never read as rich
// text), with a style sheet of its own where one is given.

#include <QString>

class QLabel;
class QWidget;

QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);
QLabel *plainLabel(const QString &text, const QString &styleSheet, QWidget *parent = nullptr);
