#pragma once
// The user's orders as the panel lists them: one card per order (trade number, status,
// period, time and total); a tap opens the order's detail page, and a cancel there
// reloads the list.

#include "platform/url_opener.h"

#include <QWidget>

#include <vector>

class ListPage;
class OrdersPageState;
class Pressable;

class OrdersPage : public QWidget {
    Q_OBJECT
public:
    // Creates the state and starts the first load; the orders' payment pages go to
    // `browser`.
    explicit OrdersPage(platform::UrlOpener &browser = platform::UrlOpener::desktop(), QWidget *parent = nullptr);

    OrdersPageState *state() const { return m_state; }
    ListPage *list() const { return m_list; }
    const std::vector<Pressable *> &cards() const { return m_cards; }
    // Pushes the detail page of the order; a cancel there reloads this list.
    QWidget *openOrder(const QString &tradeNo);

private:
    void rebuild();

    OrdersPageState *m_state;
    platform::UrlOpener &m_browser;
    ListPage *m_list;
    std::vector<Pressable *> m_cards;
};
