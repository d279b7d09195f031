#pragma once
// The traffic records the panel keeps for the account, one card each in the order
// received: the record's date, the rate the panel counted at, and the upload and
// download counted.

#include "components/list_page_state.h"
#include "models/traffic_log.h"

#include <QWidget>

class ListPage;

class TrafficLogState : public ListState<TrafficLogEntry> {
    Q_OBJECT
public:
    explicit TrafficLogState(QObject *parent = nullptr);
};

class TrafficLogPage : public QWidget {
    Q_OBJECT
public:
    explicit TrafficLogPage(QWidget *parent = nullptr);

    TrafficLogState *state() const { return m_state; }
    ListPage *list() const { return m_list; }

    // A record's date (local time, YYYY-MM-DD) and its rate badge ("1x", "0.5x").
    static QString dateText(qint64 recordAt);
    static QString rateText(const TrafficLogEntry &entry);

private:
    void rebuildCards();

    TrafficLogState *m_state;
    ListPage *m_list;
};
