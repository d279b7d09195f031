#pragma once
// The pill that shows a node's rate ("1.5x"): a faint tint of the primary colour with
// the label in the primary colour, semi-bold; the inner space scales with the font size.

#include <QWidget>

class RateChip : public QWidget {
    Q_OBJECT
public:
    explicit RateChip(QString label, double fontSize = 10.5, QWidget *parent = nullptr);
    QString label() const { return m_label; }
    void setLabel(const QString &label);
    double fontSize() const { return m_fontSize; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;
    QString m_label;
    double m_fontSize;
};
