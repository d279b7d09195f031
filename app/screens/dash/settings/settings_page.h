#pragma once
// The settings tab: the account card, appearance, routing mode, the more-info rows,
// logout and the version footer. The fields and operations live in SettingsPageState;
// this view keeps its widgets and updates them when the state changes.

#include "screens/dash/settings/settings_page_state.h"

#include <QWidget>

#include <map>

class ModePicker;
class QLabel;
class QVBoxLayout;
class SegmentedControl;
class SettingsActionTile;
class SettingsInfoTile;
class Pressable;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsEngineOps engine = SettingsEngineOps::defaults(), QWidget *parent = nullptr);
    ~SettingsPage() override;

    SettingsPageState *state() const { return m_state; }
    ModePicker *modePicker() const { return m_modePicker; }
    SegmentedControl *themePicker() const { return m_themePicker; }
    QLabel *footer() const { return m_footer; }
    // The visible rows' titles, top to bottom (the account card and the more-info card).
    QStringList visibleRowTitles() const;
    // Opens the logout confirmation sheet.
    void confirmLogout();

private:
    void build();
    void refresh();
    QWidget *buildAccountCard();
    QWidget *buildBalanceRow();
    QWidget *buildAutoRenewalRow();

    SettingsPageState *m_state;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    SettingsInfoTile *m_emailRow = nullptr;
    QLabel *m_balanceValue = nullptr;
    class AppSwitch *m_renewal = nullptr;
    QLabel *m_note = nullptr;
    ModePicker *m_modePicker = nullptr;
    SegmentedControl *m_themePicker = nullptr;
    SettingsActionTile *m_websiteRow = nullptr;
    SettingsActionTile *m_updateRow = nullptr;
    SettingsActionTile *m_debugRow = nullptr;
    QLabel *m_footer = nullptr;
    std::vector<QWidget *> m_rows;
};
