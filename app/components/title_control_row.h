#pragma once
// A row of an icon, a title and a control at the right (a settings row's picker or
// switch, the home card's local address). While the title and the control fit side by
// side they share one line; when they do not (a long title, a control of long labels in
// a narrow window), the control takes a line of its own under the title, at the right,
// so neither is cut.

#include <QMargins>
#include <QWidget>

class QHBoxLayout;
class QLabel;

class TitleControlRow : public QWidget {
    Q_OBJECT
public:
    // `margins` around the row, `spacing` between icon, title and control.
    TitleControlRow(QWidget *icon, QLabel *title, QWidget *control, QMargins margins = QMargins(16, 10, 16, 10),
                    int spacing = 12, QWidget *parent = nullptr);

    // Whether the control stands under the title now.
    bool stacked() const { return m_stacked; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void arrange();
    int sideBySideWidth() const;

    QWidget *m_icon;
    QLabel *m_title;
    QWidget *m_control;
    QHBoxLayout *m_first;
    QHBoxLayout *m_second;
    QMargins m_margins;
    int m_spacing;
    bool m_stacked = false;
};
