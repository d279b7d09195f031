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
    QFont labelFont() const;
    QString m_label;
    double m_fontSize;
    QColor m_surface;
};
