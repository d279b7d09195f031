#pragma once
// The top bar of a page pushed from the settings tab: a back button that closes the
// page, the page's title in the middle, and room for buttons at the right. Its texts
// follow a language change by themselves.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

class PageTopBar : public QWidget {
    Q_OBJECT
public:
    // `titleKey` is a translation key.
    explicit PageTopBar(QString titleKey, QWidget *parent = nullptr);

    QString title() const;
    QPushButton *backButton() const { return m_back; }
    // Adds a widget at the right end (icon buttons, left to right in call order).
    void addTrailing(QWidget *widget);

private:
    void retranslate();
    QString m_titleKey;
    QPushButton *m_back;
    QLabel *m_title;
    QHBoxLayout *m_trailing;
};
