#pragma once
// What the routing-rule and chained-proxy pages share: a top bar (back, title, add), the
// loading indicator, the pending banner with its apply button, the empty view, and one
// card of rows with a hint under it. A page gives its texts, its rows and its state's
// pending restart: the banner's button applies, and leaving applies pending changes
// first and then closes the page.

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class ActivitySpinner;
class PendingRestart;
class AppSwitch;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

struct UserListTexts {
    QString title;      // also the add button's tooltip: `addTitle`
    QString addTitle;
    QString pending;
    QString apply;
    QString empty;
    QString emptyHint;
    QString hint;
    QString emptyGlyph; // the large symbol of the empty view
};

// One row of the list.
struct UserListRow {
    QString glyph;          // the kind's symbol, in a small tile
    QString title;
    bool monospaceTitle = false;
    QString badge;
    QColor badgeColor;
    QString subtitle;
    QString warning;        // shown under the subtitle in the error colour when set
    bool enabled = true;
    std::function<void()> onTap;
    std::function<void(bool)> onToggle;
};

class UserListPage : public QWidget {
    Q_OBJECT
public:
    explicit UserListPage(UserListTexts texts, QWidget *parent = nullptr);

    QPushButton *backButton() const { return m_back; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *applyButton() const { return m_apply; }
    bool bannerShown() const;
    bool emptyShown() const;
    bool loadingShown() const;
    // The rows' switches and tap targets, in list order.
    QList<AppSwitch *> switches() const { return m_switches; }
    QList<QWidget *> rows() const { return m_rows; }

    // Asks to leave: the page's leave step runs first; the page closes when it allows.
    void requestLeave();

protected:
    virtual void onAdd() = 0;
    // The page state's pending restart, which the banner's button and leaving use.
    void bindRestart(PendingRestart *restart) { m_restart = restart; }
    // Redraws: the loading view, or the banner and the rows (the empty view without rows).
    void redraw(bool loading, bool pending, bool applying, const QList<UserListRow> &rows);

private:
    QWidget *makeRow(const UserListRow &row);

    UserListTexts m_texts;
    QPointer<PendingRestart> m_restart;
    QPushButton *m_back;
    QPushButton *m_add;
    QStackedWidget *m_body;
    QWidget *m_banner;
    QPushButton *m_apply;
    ActivitySpinner *m_applySpinner;
    QWidget *m_empty;
    QWidget *m_listBox;
    QVBoxLayout *m_listColumn;
    QList<AppSwitch *> m_switches;
    QList<QWidget *> m_rows;
    bool m_leaving = false;
};

// The small tile with a kind's symbol that rows and chips show.
QWidget *glyphTile(const QString &glyph, const QColor &color, int size = 32);
