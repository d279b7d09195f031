#pragma once
// The pill that shows a node's rate ("1.5x"): a faint tint of the primary colour with
// the label in the primary colour, semi-bold; the inner space scales with the font size.

#include <QWidget>

struct AppTheme;

class RateChip : public QWidget {
    Q_OBJECT
public:
    explicit RateChip(QString label, double fontSize = 10.5, QWidget *parent = nullptr);

    // The label's font and the pill's size for a font size, on the font `base`; the pill
    // drawn into `box` (lists draw it in their rows this way).
    static QFont fontFor(QFont base, double fontSize);
    static QSizeF sizeFor(const QString &label, const QFont &font, double fontSize);
    static void paint(QPainter &p, const QRectF &box, const QString &label, const QFont &font, const AppTheme &theme);

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    double fontSize() const { return m_fontSize; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    double m_fontSize;
};
