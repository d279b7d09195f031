#pragma once
// The connection card: a row of two tiles that switch the system proxy and enhanced
// mode. Each tile shows its mode's name and value, green while the mode is on, and
// takes taps only while the core runs.

#include "screens/dash/home/home_look.h"

#include "components/icons.h"

#include <QString>
#include <QWidget>

#include <functional>

class HomePageState;
class Pressable;

// One tile as the state makes it.
struct ModeTileModel {
    QString label;
    QString value;
    bool active = false;   // the mode is on: drawn green
    bool tappable = false; // takes taps and shows press feedback

    bool operator==(const ModeTileModel &) const = default;
};

struct ConnectCardModel {
    ModeTileModel systemProxy;
    ModeTileModel enhancedMode;
};

// The two tiles from the home page's fields.
ConnectCardModel connectCardModel(const HomePageState &state);

// One tile: an icon box tinted with the state colour, the label above the value, and a
// dot at the right end; inside a card inside a tap wrapper.
class ModeButton : public QWidget {
    Q_OBJECT
public:
    explicit ModeButton(icons::Icon icon, QWidget *parent = nullptr);
    // The tile's content; `onTap` runs on a tap while the tile is tappable.
    void set(const ModeTileModel &model, const HomeLook &look, std::function<void()> onTap);
    const ModeTileModel &model() const { return m_model; }
    Pressable *pressable() const { return m_press; }

private:
    class Face;
    Face *m_face;
    Pressable *m_press;
    ModeTileModel m_model;
};

// The row of the two tiles in equal widths, wired to the home page's switches.
class ConnectCard : public QWidget {
    Q_OBJECT
public:
    explicit ConnectCard(HomePageState *state, QWidget *parent = nullptr);
    // Brings the tiles up to date with the state's fields.
    void refresh(const HomeLook &look);
    ModeButton *systemProxyTile() const { return m_proxy; }
    ModeButton *enhancedModeTile() const { return m_tun; }

private:
    HomePageState *m_state;
    ModeButton *m_proxy;
    ModeButton *m_tun;
};
