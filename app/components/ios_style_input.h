#pragma once
// The application's single-line text field: a faintly filled rounded box without a
// border, the hint in the secondary text colour, and for password fields an eye toggle
// at the right end that shows or hides the text.

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>

class QLabel;
class QPainter;
class QLineEdit;
class QToolButton;

// The key that ends the field's input: Next moves to the next field, Done finishes.
enum class TextInputAction { next, done };
// What is typed into the field (plain text when absent).
enum class KeyboardType { text, emailAddress, number, visiblePassword };

class IosStyleInput : public QWidget {
    Q_OBJECT
public:
    IosStyleInput(const QString &hint, bool obscure = false, TextInputAction action = TextInputAction::next,
                  KeyboardType keyboardType = KeyboardType::text, QWidget *parent = nullptr);

    static constexpr int kHeight = 48;

    QString text() const;
    void setText(const QString &text);
    void setHint(const QString &hint);
    QString hint() const;
    // A fixed text before the typed one (a currency sign), not part of text().
    void setPrefix(const QString &prefix);
    QString prefix() const;
    // Called with the text when the action key (Return) is pressed.
    void setOnSubmitted(std::function<void(const QString &)> onSubmitted);

    bool obscure() const { return m_obscure; }
    // The text is masked while this is true; set once from `obscure`, afterwards
    // changed only by the eye toggle.
    bool obscured() const { return m_obscured; }
    void toggleObscured();

    QLineEdit *lineEdit() const { return m_edit; }
    // The eye toggle, or null for fields that are not obscured.
    QToolButton *eyeButton() const { return m_eye; }
    TextInputAction action() const { return m_action; }
    KeyboardType keyboardType() const { return m_keyboardType; }

    // A field's box in the usual look, unfocused and empty, on `p`: for a control that
    // stands among fields (the registration's mail-suffix button).
    static void paintBox(QPainter &p, const QRectF &box);

signals:
    void textChanged(const QString &text);

protected:
    // The box's corner radius and its fill over the light and the dark theme.
    void setBoxLook(qreal radius, const QColor &lightFill, const QColor &darkFill);
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyTheme();
    void submitted();
    static void paintFill(QPainter &p, const QRectF &box, qreal radius, const QColor &fill);

    QLineEdit *m_edit;
    QLabel *m_prefix = nullptr;
    QToolButton *m_eye = nullptr;
    bool m_obscure;
    bool m_obscured;
    TextInputAction m_action;
    KeyboardType m_keyboardType;
    std::function<void(const QString &)> m_onSubmitted;
    QString m_appliedStyle;
    // A faint fill over the page: a touch lighter than the page in the dark theme, the
    // card surface in the light one.
    static constexpr qreal kBoxRadius = 12;
    static constexpr QColor kBoxLightFill{255, 255, 255, 255};
    static constexpr QColor kBoxDarkFill{255, 255, 255, 20};
    qreal m_radius = kBoxRadius;
    QColor m_lightFill = kBoxLightFill;
    QColor m_darkFill = kBoxDarkFill;
};
