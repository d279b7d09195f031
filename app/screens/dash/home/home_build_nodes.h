#pragma once
// The node card: the chosen node (or what the connection is doing), the member a group
// has picked, its latency bars and a chevron; a tap opens the node selector sheet. It is
// drawn faded and takes no taps until the core runs and its members are known.

#include "screens/dash/home/home_look.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class ActivitySpinner;
class AppCard;
class HomePageState;
class Pressable;
class SignalBars;

struct NodeCardModel {
    enum class Icon { spinner, globeMuted, globe };

    QString firstLine;  // small: the chosen tag when a group picked a member, else "node"
    QString secondLine; // larger: the member, or the main text
    bool secondMuted = false;
    Icon icon = Icon::globeMuted;
    // The bars and the chevron, with the delay they show.
    bool showBars = false;
    std::optional<int> latency;
    bool latencyLoading = false;
    // Full opacity and taps.
    bool enabled = false;

    bool operator==(const NodeCardModel &) const = default;
};

// The node card from the home page's fields.
NodeCardModel nodeCardModel(const HomePageState &state);

class NodeCard : public QWidget {
    Q_OBJECT
public:
    explicit NodeCard(HomePageState *state, QWidget *parent = nullptr);
    void refresh(const HomeLook &look);

    const NodeCardModel &model() const { return m_model; }
    Pressable *pressable() const { return m_press; }
    SignalBars *bars() const { return m_bars; }
    // The opacity the card is drawn at.
    double opacity() const;

private:
    class Face;
    HomePageState *m_state;
    HomeLook m_look;
    NodeCardModel m_model;
    bool m_refreshed = false;
    Face *m_face;
    ActivitySpinner *m_spinner;
    SignalBars *m_bars;
    AppCard *m_card;
    static constexpr double kFaded = 0.5;
    Pressable *m_press;
};

// Opens the node selector sheet over the window of `context`; nothing happens while the
// selector's member list is empty. A node picked there is switched to once the sheet
// has closed.
QCoro::Task<void> showNodeSelector(QPointer<HomePageState> state, QPointer<QWidget> context, HomeLook look);
