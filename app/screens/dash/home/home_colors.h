#pragma once
// The colours of the home view in one theme: every text with the surface it is drawn
// on. Each text colour is held to a contrast of at least 4.5:1 on its surface, whatever
// seed colour the theme grows from; the view paints with these and nothing else.

#include "app_theme.h"

#include <QColor>
#include <QString>

#include <vector>

struct HomeColors {
    // Surfaces.
    QColor page;
    QColor card;
    // The chosen node's box, and an inactive tile.
    QColor nodeBox;
    QColor tileOff;
    // An inactive tile while the core does not run (drawn faded over the card).
    QColor tileDisabled;
    // An active tile.
    QColor tileOn;

    // Texts on the page, on a card and in the node box.
    QColor pageText, pageMuted;
    QColor cardText, cardMuted, cardError;
    QColor nodeText, nodeMuted;
    // A node's delay on the node box: short, middling, long.
    QColor latencyGood, latencyFair, latencyPoor;
    // The rate chip in the node box: its tint (translucent) and its label.
    QColor chipFill, chipText;
    // Tile texts: title and state, by the tile's look.
    QColor tileOnText, tileOffText, tileOffMuted, tileDisabledText, tileDisabledMuted;
    // The connection's state dot (not a text).
    QColor dotConnected, dotPending, dotFailed, dotStopped;

    static HomeColors of(const AppTheme &theme);

    // One text of the view and the opaque colour under it.
    struct TextOnSurface {
        QString what;
        QColor text;
        QColor surface;
    };
    // Every text of the view with its surface (translucent layers laid over what lies
    // beneath), as painted.
    std::vector<TextOnSurface> texts() const;
};
