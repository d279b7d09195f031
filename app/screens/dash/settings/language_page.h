#pragma once
// The language choice: the six offered languages (components/language_choices), each
// with its flag (components/locale_flag) and native name, the current one marked; a tap
// switches the whole application at once.

#include "components/language_choices.h"

#include <QWidget>

#include <vector>

#include <qcoro/qcorotask.h>

class Pressable;
class QLabel;

class LanguagePage : public QWidget {
    Q_OBJECT
public:
    explicit LanguagePage(QWidget *parent = nullptr);

    // The rows, in table order.
    const std::vector<Pressable *> &rows() const { return m_rows; }
    // The locale of the row that carries the check mark.
    QString checkedLocale() const;
    // A tap on the row of `locale`: switches to it unless it is current, then closes
    // the page.
    QCoro::Task<void> choose(QString locale);

private:
    void rerender();

    struct Row {
        QString locale;
        QLabel *name;
        QLabel *check;
    };
    std::vector<Pressable *> m_rows;
    std::vector<Row> m_parts;
};
