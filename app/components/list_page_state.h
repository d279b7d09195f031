#pragma once
// The fields and the load of a page that lists what the panel returns: a loading flag,
// the text of the last failed load, and the rows of the last successful one. A page's
// state derives from ListState<Row>, gives it the fetch, and adds only its own actions.
//
// A load sets the loading flag and clears the error text, runs the fetch, and, when the
// state still exists, keeps the rows or the error text (extractErrorMessage of the
// failure with the page's fallback key) and clears the flag. Rows of an earlier load
// stay behind a failure. A load never fails, so it serves as the pull-to-refresh action
// and the retry button alike.

#include "components/state_action.h"
#include "platform/localization.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class ListPageState : public QObject {
    Q_OBJECT
public:
    // How a load shows. `fallbackKey` names the error text when the failure carries none;
    // with `keepRowsWhileLoading`, a load that starts with rows keeps showing them (the
    // pull header shows the progress) and only an empty list shows the loading view.
    struct Rules {
        QString fallbackKey = TR_KEY("common.load_failed");
        bool keepRowsWhileLoading = false;
    };

    bool loading() const { return m_loading; }
    // The text of the last failed load; while set, the error view replaces the rows.
    const std::optional<QString> &errorText() const { return m_error; }
    virtual bool empty() const = 0;

    // Loads the rows; never fails. True when the rows were loaded.
    virtual QCoro::Task<bool> load() = 0;

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);

protected:
    ListPageState(Rules rules, QObject *parent);

    // The load of every list: `fetch` is started after the loading flag is shown; `keep`
    // gets its answer only while the state still exists.
    template <typename T>
    QCoro::Task<bool> loadWith(std::function<QCoro::Task<T>()> fetch, std::function<void(T &&)> keep) {
        beginLoad();
        auto action = attemptAction(this, fetch);
        auto outcome = co_await std::move(action);
        if (outcome.gone) co_return false;
        if (!outcome.failure) keep(std::move(*outcome.value));
        endLoad(outcome.failure);
        co_return !outcome.failure;
    }

private:
    void beginLoad();
    void endLoad(const std::exception_ptr &failure);

    Rules m_rules;
    bool m_loading = true;
    std::optional<QString> m_error;
};

// A list of `Row` records fetched by one service call.
template <typename Row>
class ListState : public ListPageState {
public:
    using Fetch = std::function<QCoro::Task<std::vector<Row>>()>;

    // The rows of the last successful load, in the panel's order.
    const std::vector<Row> &rows() const { return m_rows; }
    bool empty() const override { return m_rows.empty(); }

    QCoro::Task<bool> load() override {
        return loadWith<std::vector<Row>>(m_fetch, [this](std::vector<Row> &&rows) { m_rows = std::move(rows); });
    }

protected:
    ListState(Fetch fetch, QObject *parent, Rules rules = {}) : ListPageState(std::move(rules), parent), m_fetch(std::move(fetch)) {}

    std::vector<Row> m_rows;

private:
    Fetch m_fetch;
};
