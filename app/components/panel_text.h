#pragma once
// The texts of money and times as the order, invitation and balance displays show them:
// "¥" and yuan with exactly two decimals (1990 fen -> ¥19.90, 0 -> ¥0.00), and a panel
// time (Unix seconds) in local time as "2025-03-07 09:05".

#include <QString>
#include <QtGlobal>

QString formatAmountCny(qint64 fen);
QString formatPanelTime(qint64 unixSeconds);
