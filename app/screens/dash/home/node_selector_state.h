#pragma once
// The state of one open node selector sheet, without widgets. It takes its copies of
// the home page's members, latencies, group members and rate labels when the sheet
// opens and keeps them: later changes of the home page do not reorder or refill its
// rows, except for the mark of the chosen node, which follows the home page. Its test of
// all nodes runs through the home page's bounded latency tests; answers that arrive after
// the sheet closed change nothing.

#include "screens/dash/home/home_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class NodeSelectorState : public QObject {
    Q_OBJECT
public:
    // Copies what the sheet shows from `home`, as it is now.
    explicit NodeSelectorState(HomePageState *home, QObject *parent = nullptr);
    ~NodeSelectorState() override;

    // The sheet closed: a test under way drops its later answers.
    void dispose();
    bool isLive() const { return !m_disposed && m_home && m_home->isLive(); }

    // The members in the selector group's order.
    const QStringList &tags() const { return m_tags; }
    int rowOf(const QString &tag) const { return m_rows.value(tag, -1); }
    const ConnectionController::LatencyMap &latencies() const { return m_latencies; }
    std::optional<int> latency(const QString &tag) const;
    const QHash<QString, QString> &groupMembers() const { return m_groupMembers; }
    // The member a group tag has picked, when it differs from the tag; else empty.
    QString memberShown(const QString &tag) const;
    // "1.5x" for a node with a rate; empty without one.
    QString rateLabel(const QString &tag) const { return m_rateLabels.value(tag); }
    // The home page's chosen node, as it is now.
    bool isCurrent(const QString &tag) const;

    bool testing() const { return m_testing; }
    // Answers of the running (or last) test so far, of tags().size().
    int tested() const { return m_tested; }
    // A test runs and has no answer for `tag` yet: its bars walk until it has.
    bool awaiting(const QString &tag) const;

    // Tests every tag's latency and then the groups' members; does nothing while a test
    // runs or once the sheet closed.
    QCoro::Task<void> testAll();

signals:
    // The header or any row changed (the view redraws at most once per frame).
    void changed();
    // One row's delay changed.
    void rowChanged(int row);

private:
    QPointer<HomePageState> m_home;
    QStringList m_tags;
    QHash<QString, int> m_rows;
    ConnectionController::LatencyMap m_latencies;
    QHash<QString, QString> m_groupMembers;
    QHash<QString, QString> m_rateLabels;
    bool m_testing = false;
    int m_tested = 0;
    // By row: answered in the running test.
    std::vector<bool> m_answered;
    bool m_disposed = false;
};
