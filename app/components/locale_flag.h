#pragma once
// A locale's flag (components/language_choices), scaled to fit a square of `size` and
// centred, with a hairline edge; empty outside the table.

#include <QString>
#include <QWidget>

class LocaleFlag : public QWidget {
    Q_OBJECT
public:
    LocaleFlag(QString locale, int size, QWidget *parent = nullptr);
    void setLocale(const QString &locale);
    QString locale() const { return m_locale; }
    // Whether a picture is drawn (the locale has a flag and its file reads).
    bool hasPicture() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_locale;
};
