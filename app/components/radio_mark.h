#pragma once
// A radio mark: a ring in the outline colour, or, when checked, a disc in the primary
// colour with a white dot.

#include <QWidget>

class RadioMark : public QWidget {
public:
    explicit RadioMark(QWidget *parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_checked = false;
};
