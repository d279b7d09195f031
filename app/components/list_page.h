#pragma once
// The body of a page that lists what the panel returns, over a ListPageState: while the
// state loads, one centred activity indicator and nothing else; otherwise a
// pull-to-refresh column (pulling runs the state's load) that holds either the error
// view (the error text and a retry button, or a pull hint), the page's empty text, or
// the page's own header and rows. The page adds its widgets to header() and rows() and
// redraws its rows on the state's `changed`; the switching between the views is done
// here.

#include <QString>
#include <QWidget>

class ListPageState;
class PullToRefresh;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

class ListPage : public QWidget {
    Q_OBJECT
public:
    // `emptyKey` names the text shown when a load brought no rows.
    ListPage(ListPageState *state, QString emptyKey, QWidget *parent = nullptr);

    // Replaces the retry button of the error view by this hint (the plan shop's "pull to
    // try again").
    void setErrorHint(QString key);

    // Above the rows (titles, filters); shown with the rows and with the empty text.
    QVBoxLayout *header() const { return m_header; }
    // The page's rows, one widget each.
    QVBoxLayout *rows() const { return m_rows; }
    // Removes every row (a page that draws its rows anew).
    void clearRows();
    // The column inside the pull control (its margins are the page's to set).
    QVBoxLayout *column() const { return m_column; }
    PullToRefresh *pullList() const { return m_pull; }
    QPushButton *retryButton() const { return m_retry; }
    bool showsLoading() const;
    bool showsError() const;
    bool showsEmpty() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void retranslate();

    ListPageState *m_state;
    QString m_emptyKey;
    QString m_hintKey;
    QStackedLayout *m_views;
    PullToRefresh *m_pull;
    QVBoxLayout *m_column;
    QWidget *m_errorView;
    QLabel *m_errorText;
    QLabel *m_errorHint;
    QPushButton *m_retry;
    QWidget *m_listView;
    QVBoxLayout *m_header;
    QLabel *m_emptyText;
    QVBoxLayout *m_rows;
};
