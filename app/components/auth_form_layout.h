#pragma once
// The frame of the sign-in, registration and reset pages: an optional top bar with a
// back button, a centred scrolling column (title, subtitle, the form's fields and
// links) and a bottom bar with one filled submit button that shows a spinner and
// ignores clicks while a request is under way.
//
// Keyboard: the first field takes the focus when the page is shown, Tab walks the
// fields and links in the order they were added and then the submit button, Return on
// the focused submit button submits, and Escape on a page with a back button goes back.

#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QPushButton;
class QVBoxLayout;
class SpinnerButton;

class AuthFormLayout : public QWidget {
    Q_OBJECT
public:
    explicit AuthFormLayout(bool showBack, QWidget *parent = nullptr);

    // Widest the form column gets on a wide window.
    static constexpr int kMaxColumnWidth = 420;

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    void setSubmitLabel(const QString &label);
    void setOnSubmit(std::function<void()> onSubmit);
    // Called by the back button instead of closing the page (tests, special pages).
    void setOnBack(std::function<void()> onBack);
    void setLoading(bool loading);
    bool isLoading() const;

    // Appends a field, a row or a link to the column.
    void addChild(QWidget *child);
    void addSpacing(int pixels);

    bool showBack() const { return m_backButton != nullptr; }
    QPushButton *backButton() const { return m_backButton; }
    SpinnerButton *submitButton() const { return m_submit; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *column() const { return m_column; }

    // Closes the page that holds this layout (the back button's action).
    void close();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Tab and Shift+Tab inside the form walk tabChain(), round and round.
    bool focusNextPrevChild(bool next) override;

private:
    // The focusable widgets in Tab order: the column's, then submit, then back.
    QList<QWidget *> tabChain() const;

    QPushButton *m_backButton = nullptr;
    QScrollArea *m_scroll;
    QWidget *m_column;
    QVBoxLayout *m_fields;
    QLabel *m_title;
    QLabel *m_subtitle;
    SpinnerButton *m_submit;
    std::function<void()> m_onSubmit;
    std::function<void()> m_onBack;
};
