#pragma once
// The referral page: the commission balance with its transfer and withdraw sheets, four
// statistics, the invite codes (copy one, ask for a new one) and the commission entries.

#include <QWidget>

#include <vector>

class BottomSheetWrapper;
class InvitePageState;
class ListPage;
class QLabel;
class QPushButton;
class QVBoxLayout;

class InvitePage : public QWidget {
    Q_OBJECT
public:
    // Creates the state and starts the first load.
    explicit InvitePage(QWidget *parent = nullptr);

    InvitePageState *state() const { return m_state; }
    ListPage *list() const { return m_list; }
    // The copy buttons of the shown codes, in order.
    const std::vector<QPushButton *> &copyButtons() const { return m_copyButtons; }
    QPushButton *generateButton() const { return m_generate; }
    // The texts of the balance and the four statistics, in reading order.
    QStringList figures() const;

    // The balance card's buttons: the sheet opened, or null when withdrawal is closed.
    BottomSheetWrapper *openTransferSheet();
    BottomSheetWrapper *openWithdrawSheet();

private:
    void rebuild();
    // Brings the built page up to date: the generate button, entries of a further page.
    void updateContent();
    // Asks for the next page of entries once the list is scrolled near its end.
    void loadMoreWhenAtEnd();

    InvitePageState *m_state;
    ListPage *m_list;
    QWidget *m_content = nullptr;
    QLabel *m_entriesHeading = nullptr;
    QVBoxLayout *m_entries = nullptr;
    size_t m_shownEntries = 0;
    QWidget *m_moreSpinner = nullptr;
    QLabel *m_noMore = nullptr;
    std::vector<QLabel *> m_figures;
    std::vector<QPushButton *> m_copyButtons;
    QPushButton *m_generate = nullptr;
};
