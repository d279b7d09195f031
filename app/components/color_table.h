#pragma once
// Every text colour the screens paint, with the opaque colour under it, in one theme:
// the table that holds each pair to the contrast it needs (4.5:1, or 3:1 for large text
// and for the keyboard focus ring). The screens take their text colours from the roles
// listed here (the theme's, its accents' and the toasts'); the home view keeps its own
// table (HomeColors).

#include "app_theme.h"

#include <QColor>
#include <QString>

#include <vector>

struct ColorPair {
    QString what;
    QColor text;
    QColor surface;
    double minRatio = AppTheme::kMinTextContrast;
};

std::vector<ColorPair> colorTable(const AppTheme &theme);
