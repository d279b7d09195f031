#pragma once
// The language choice: the six offered languages, each with its flag and native name,
// the current one marked; a tap switches the whole application at once. The table and
// its helpers (native name, flag asset, flag picture) also serve the settings tab's
// language row.

#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class Pressable;
class QLabel;

// One offered language: its locale as the localisation layer names it ("zh_CN", "en"),
// its name in itself and the code of its flag picture.
struct LanguageChoice {
    QString locale;
    QString nativeName;
    QString flagCode;
};

// The offered languages, in the order the localisation layer is set up with.
const std::vector<LanguageChoice> &languageChoices();
// The native name of `locale`; outside the table its language tag ("en-US", "zh").
QString localeName(const QString &locale);
// "assets/flags/<code>.svg" of `locale`; none outside the table.
std::optional<QString> localeFlagAsset(const QString &locale);

// A locale's flag, scaled to fit a square of `size` and centred; empty outside the table.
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
