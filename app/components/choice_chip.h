#pragma once
// A choice among a few (an amount, a payout method): filled with the primary colour and
// its text white and semi-bold while chosen, on a faint neutral background with normal
// text otherwise. A change of choice moves between the two looks over kChangeMs. Its
// "kind" property names the look it moves to ("filled" or "faint").

#include <QPushButton>
#include <QVariantAnimation>

class ChoiceChip : public QPushButton {
    Q_OBJECT
public:
    explicit ChoiceChip(const QString &text, QWidget *parent = nullptr);

    static constexpr int kChangeMs = 150;

    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    // How chosen it looks now: 0 faint, 1 filled.
    double chosenLook() const { return m_look; }
    void setRadius(int radius) { m_radius = radius; update(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_chosen = false;
    double m_look = 0.0;
    int m_radius = 12;
    QVariantAnimation m_change;
};
