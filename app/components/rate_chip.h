#pragma once
// The pill that shows a node's rate ("1.5x"): a faint tint of the primary colour with
// the label in the primary colour, semi-bold; the inner space scales with the font size.
// The label's colour is deepened (or lightened) as far as it takes to read on the tint
// over the surface beneath the chip.

#include <QColor>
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
    // `surface` is the colour under the chip (the theme's surface when invalid).
    static void paint(QPainter &p, const QRectF &box, const QString &label, const QFont &font, const AppTheme &theme,
                      const QColor &surface = QColor());

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    double fontSize() const { return m_fontSize; }
    // The colour under the chip (the theme's surface until set).
    void setSurface(const QColor &surface);
    // The tint, and the label's colour over the tint on `surface`.
    static QColor fillColor(const AppTheme &theme);
    static QColor textColor(const AppTheme &theme, const QColor &surface);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    double m_fontSize;
    QColor m_surface;
};
