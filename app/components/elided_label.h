#pragma once
// A plain-text label that cuts its text with an ellipsis to the width it is given: on
// one line, or on at most `maxLines` lines (the last one cut). The full text stays its
// tooltip, and its size hint is the full text on one line.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString m_full;
    int m_maxLines = 1;
};
