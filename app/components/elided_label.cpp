/*
 * Keeps the whole text in m_full and gives QLabel only a cut copy, made again whenever the text,
 * line limit, width or font changes. Cutting from m_full each time lets a widened label show more
 * again.
 */
#include "components/elided_label.h"

#include "platform/plain_tooltip.h"

#include <QEvent>
#include <QTextLayout>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The layout may then set the width freely, whatever the long size hint says.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text) {
    m_full = text;
    setToolTip(platform::plainToolTip(text));
    elide();
}

void ElidedLabel::setMaxLines(int lines) {
    m_maxLines = std::max(1, lines);
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(m_full) + 2 + m.left() + m.right(), QLabel::sizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
    const int room = contentsRect().width();
    // With no width yet there is nothing to cut to; the next resize cuts it.
    if (room <= 0) {
        setText(m_full);
        return;
    }
    const QFontMetrics fm = fontMetrics();
    if (m_maxLines <= 1) {
        setText(fm.elidedText(m_full, Qt::ElideRight, room));
        return;
    }
    // Lines as the text wraps at this width; the last one allowed takes the rest, cut.
    QString text = m_full;
    // QTextLayout breaks at a line separator, not at a newline. One character replaces one, so
    // positions still match.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        // With a limit of 2, the second line takes all that is left, later paragraphs included,
        // joined by spaces so that the cut falls on one line.
        if (int(lines.size()) == m_maxLines - 1) {
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << fm.elidedText(rest.trimmed(), Qt::ElideRight, room);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    setText(lines.join(QLatin1Char('\n')));
}
