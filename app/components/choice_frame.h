#pragma once
// The frame of one choice in a list of choices (a payment method): a faint outline with
// corners of 12, or, while chosen, a tint and an outline in the primary colour. Its
// layout holds what the choice shows.

#include <QWidget>

class ChoiceFrame : public QWidget {
public:
    explicit ChoiceFrame(QWidget *parent = nullptr);
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_chosen = false;
};
