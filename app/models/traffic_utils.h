#pragma once
// Byte counts for display: "1.50 KB", units of 1024 up to TB.

#include <QString>

QString formatTraffic(qint64 bytes);
