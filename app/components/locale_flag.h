#pragma once
// A locale's flag (components/language_choices), scaled to fit a square of `size` and
// centred, with a hairline edge; empty outside the table.

#include <QString>
#include <QWidget>

#include <memory>

class QSvgRenderer;

class LocaleFlag : public QWidget {
    Q_OBJECT
public:
    LocaleFlag(QString locale, int size, QWidget *parent = nullptr);
    ~LocaleFlag() override;
    void setLocale(const QString &locale);
    QString locale() const { return m_locale; }
    // Whether a picture is drawn (the locale has a flag and its file reads).
    bool hasPicture() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Reads the locale's picture, once per locale rather than at every paint.
    void load();

    QString m_locale;
    std::unique_ptr<QSvgRenderer> m_svg; // none outside the table or when the file does not read
};
