/*
 * Formats amounts in fen and Unix times as fixed display texts.
 */
#include "components/panel_text.h"

#include <QDateTime>

QString formatAmountCny(qint64 fen) {
    // Split before negating, so the most negative amount keeps its digits.
    const quint64 magnitude = fen < 0 ? quint64(0) - quint64(fen) : quint64(fen);
    // The sign follows the currency mark: -1234 splits into 12 and 34 and gives "¥-12.34", while
    // -5 is padded to "¥-0.05".
    return QStringLiteral("¥%1%2.%3")
        .arg(fen < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString formatPanelTime(qint64 unixSeconds) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(unixSeconds).toLocalTime();
    // A time outside the range of QDateTime gives an empty text.
    if (!time.isValid()) return QString();
    const QDate d = time.date();
    const QTime t = time.time();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}
