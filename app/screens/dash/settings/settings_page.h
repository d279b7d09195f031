#pragma once
// The settings tab: the account card, appearance, routing mode, the more-info rows,
// logout and the version footer, in a list that reloads when pulled down. The fields and
// operations live in SettingsPageState; this view builds its rows once and updates them
// in place when the state, the theme or the language changes.

#include "components/icons.h"
#include "screens/dash/settings/settings_page_state.h"

#include <QWidget>

#include <vector>

class LocaleFlag;
class ModePicker;
class PaymentAddressBox;
class PullToRefresh;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SegmentedControl;
class SettingsActionTile;
class SettingsInfoTile;
class Pressable;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // On the application's connection and the desktop's browser unless given.
    explicit SettingsPage(ConnectionController &connection = ConnectionController::instance(),
                          platform::UrlOpener &browser = platform::UrlOpener::desktop(), QWidget *parent = nullptr);
    // Shows a state that its owner made, started and disposes (the dashboard loads the
    // tab's data before the tab is first opened).
    explicit SettingsPage(SettingsPageState *state, QWidget *parent = nullptr);
    ~SettingsPage() override;

    SettingsPageState *state() const { return m_state; }
    ModePicker *modePicker() const { return m_modePicker; }
    SegmentedControl *themePicker() const { return m_themePicker; }
    PullToRefresh *pullToRefresh() const { return m_pull; }
    QLabel *footer() const { return m_footer; }
    class AppSwitch *renewalSwitch() const { return m_renewal; }
    // The language row's value: the current locale's flag and native name.
    LocaleFlag *languageFlag() const { return m_languageFlag; }
    // The website's address when no browser took it (null while none is shown).
    PaymentAddressBox *websiteAddressBox() const { return m_websiteBox; }
    QString languageValue() const;
    // The visible rows' titles, top to bottom (the account card and the more-info card).
    QStringList visibleRowTitles() const;
    // Every row of the page that has a title, with its icon (none: a row without one).
    struct RowInfo {
        QString title;
        bool hasIcon;
    };
    std::vector<RowInfo> allRows() const;
    // Opens the logout confirmation sheet.
    void confirmLogout();

protected:
    void changeEvent(QEvent *event) override;
    // Back in view while a payment goes on outside the application: the balance is read
    // again (services/payment_return).
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void refresh();
    void retranslate();
    void restyle();
    QWidget *buildAccountCard();
    QWidget *buildBalanceRow();
    QWidget *buildAutoRenewalRow();
    // A label whose text is the translation of `key`, kept current on a language change.
    QLabel *textLabel(const QString &key);
    QLabel *sectionLabel(const QString &key);
    // A card of rows separated by thin dividers.
    QWidget *cardOf(const std::vector<QWidget *> &rows);
    // A row with an icon, a title and `trailing` at the right.
    QWidget *labelledRow(icons::Icon icon, const QString &titleKey, QWidget *trailing);
    SettingsActionTile *actionTile(icons::Icon icon, const QString &titleKey, std::function<void()> onTap);
    SettingsInfoTile *infoTile(icons::Icon icon, const QString &titleKey);

    SettingsPageState *m_state;
    // The page made its state: it starts and disposes it.
    bool m_ownsState = false;
    PullToRefresh *m_pull = nullptr;
    QVBoxLayout *m_column = nullptr;
    SettingsInfoTile *m_emailRow = nullptr;
    QLabel *m_balanceValue = nullptr;
    QPushButton *m_deposit = nullptr;
    class AppSwitch *m_renewal = nullptr;
    QLabel *m_note = nullptr;
    ModePicker *m_modePicker = nullptr;
    SegmentedControl *m_themePicker = nullptr;
    SettingsActionTile *m_languageRow = nullptr;
    LocaleFlag *m_languageFlag = nullptr;
    QLabel *m_languageName = nullptr;
    SettingsActionTile *m_websiteRow = nullptr;
    QVBoxLayout *m_websiteSlot = nullptr;
    PaymentAddressBox *m_websiteBox = nullptr;
    QString m_shownWebsite;
    SettingsActionTile *m_updateRow = nullptr;
    SettingsActionTile *m_debugRow = nullptr;
    QLabel *m_logoutText = nullptr;
    QLabel *m_footer = nullptr;
    std::vector<QWidget *> m_rows;

    // What a language or theme change updates.
    struct Text {
        QLabel *label;
        QString key;
    };
    struct Icon {
        QLabel *label;
        icons::Icon icon;
    };
    struct Tile {
        QWidget *tile;
        QString key;
        icons::Icon icon;
    };
    std::vector<Text> m_texts;
    std::vector<QLabel *> m_sections;
    std::vector<Icon> m_icons;
    std::vector<Tile> m_tiles;
    std::vector<QWidget *> m_dividers;
    std::vector<QLabel *> m_rowTitles;
};
