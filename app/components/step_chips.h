#pragma once
// The step indicator of the two-step sheets (buy, deposit): a chip per step (a small
// filled circle and its label) with a small forward chevron between them. The current
// step has a circle in the primary colour with its number and a bold label in the
// primary colour; a passed step a green circle with a check mark and a green label; a
// later step a faint circle with its number and a label in the outline colour. A change
// of step moves every chip to its new look over kChangeMs.

#include <QColor>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

class StepChips : public QWidget {
    Q_OBJECT
public:
    // The steps' labels as translation keys, in order.
    explicit StepChips(QStringList labelKeys, QWidget *parent = nullptr);

    static constexpr int kChangeMs = 250;

    void setStep(int step);
    int step() const { return m_step; }
    // How far the last change has come: 0 at the change, 1 once the chips stand still.
    double progress() const;
    // The circle of a chip as drawn now.
    QColor circleColor(int chip) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    enum class Phase { later, current, passed };
    struct Look {
        QColor circle;
        QColor label;
        QColor mark;
        bool check = false;
        bool bold = false;
    };
    Phase phaseOf(int chip, int step) const;
    Look lookOf(Phase phase) const;

    QStringList m_keys;
    int m_step = 0;
    int m_from = 0;
    QVariantAnimation m_change;
};
