#pragma once
// The routing-rule editor sheet: the kind chips, the value (with the application picker
// for process and package rules), the comment and the action; save and, for a stored
// rule, delete. Its working values live only as long as the sheet.

#include "screens/dash/settings/proxy/routing_rules_state.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class IosStyleInput;
class QGridLayout;
class QPushButton;

class RoutingRuleEditor : public QWidget {
    Q_OBJECT
public:
    RoutingRuleEditor(RoutingRulesState *state, std::optional<int> index, QWidget *parent = nullptr);

    const RoutingRuleDraft &draft() const { return m_draft; }
    QStringList typeChoices() const { return m_types; }
    void chooseType(const QString &type);
    void chooseAction(const QString &outbound);
    IosStyleInput *valueInput() const { return m_value; }
    IosStyleInput *commentInput() const { return m_comment; }
    QPushButton *pickButton() const { return m_pick; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *deleteButton() const { return m_delete; }

    // Save and delete: the sheet closes when the state takes the change.
    void save();
    void remove();
    // Opens the application picker on the value's items and puts the choice back.
    QCoro::Task<void> pick();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();
    // The kind chips two to a line while each fits half the width, else one to a line.
    void arrangeChips();

    QPointer<RoutingRulesState> m_state;
    std::optional<int> m_index;
    RoutingRuleDraft m_draft;
    QStringList m_types;
    QList<QPushButton *> m_chips;
    class QGridLayout *m_chipGrid;
    int m_chipColumns = 0;
    QList<QPushButton *> m_actions;
    IosStyleInput *m_value;
    IosStyleInput *m_comment;
    QPushButton *m_pick;
    QPushButton *m_save;
    QPushButton *m_delete = nullptr;
};

// The symbol of a rule kind in rows and chips.
QString routingTypeGlyph(const QString &type);
