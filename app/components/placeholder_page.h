#pragma once
// A plain centred page with a heading and a short line, for views whose content is
// still to come.

#include <QWidget>

class QLabel;

class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(QString titleKey, QString hintKey, QWidget *parent = nullptr);

protected:
    void retranslate();
    QLabel *m_title;
    QLabel *m_hint;
    QString m_titleKey;
    QString m_hintKey;
};
