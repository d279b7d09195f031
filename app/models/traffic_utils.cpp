/*
 * Scales a byte count for display by repeated division.
 */
#include "models/traffic_utils.h"

QString formatTraffic(qint64 bytes) {
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    // 1536 divides once to 1.5 with unit 1. The bound of 4 keeps the index inside units, so 2048
    // TB stays in TB.
    while (v >= 1024 && unit < 4) {
        v /= 1024;
        ++unit;
    }
    return QString::number(v, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}
