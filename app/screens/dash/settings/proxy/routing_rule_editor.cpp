/*
 * Edits one routing rule on a private draft and hands that draft to RoutingRulesState on save, so
 * the stored list stays untouched until then. The constructor fills the draft, builds the widgets
 * once and ends with redraw(), which derives their colours, the value's hint and the pick button
 * from the draft. Typing writes straight into the draft; the kind chips and action buttons go
 * through chooseType() and chooseAction(), which redraw. save() and remove() close the sheet, and
 * pick() is a coroutine that can still be waiting when the sheet is gone.
 */
#include "screens/dash/settings/proxy/routing_rule_editor.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/ios_style_input.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/dash/settings/proxy/editor_sheet_parts.h"
#include "screens/dash/settings/proxy/app_picker_sheet.h"
#include "services/singbox/singbox_config_builder.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The order counts: the constructor makes one button for each entry, so m_actions[i] stands for
// kActions[i] in redraw(). The list is also what chooseAction() accepts.
const QStringList kActions{QStringLiteral("proxy"), QStringLiteral("direct"), QStringLiteral("block")};

} // namespace

// Covers more kinds than the editor offers by default, because a stored rule can carry another
// one; a kind not named here gets the arrows.
QString routingTypeGlyph(const QString &type) {
    if (type == QLatin1String("domain")) return QStringLiteral("www");
    if (type == QLatin1String("domain_suffix")) return QStringLiteral("*.");
    if (type == QLatin1String("domain_keyword")) return QStringLiteral("abc");
    if (type == QLatin1String("ip_cidr")) return QStringLiteral("IP");
    if (type == QLatin1String("process_name")) return QStringLiteral(">_");
    if (type == QLatin1String("package_name")) return QStringLiteral("▦");
    return QStringLiteral("⇄");
}

RoutingRuleEditor::RoutingRuleEditor(RoutingRulesState *state, std::optional<int> index, QWidget *parent)
    : QWidget(parent), m_state(state), m_index(index) {
    // An index outside the list is treated like no index at all: with three rules, index 3 is
    // reset and the sheet adds a rule. Resetting it here keeps the title, the delete handler and
    // the later saveRule() call in agreement.
    if (m_index && *m_index >= 0 && *m_index < state->rules().size()) {
        const RoutingRule &rule = state->rules()[*m_index];
        m_draft = {rule.type, rule.value, rule.comment, rule.outbound};
    } else {
        m_index.reset();
    }
    // Has to follow the filling of the draft, since the draft's own kind is appended when it is
    // not among the standard ones. A stored package_name rule thus gets a sixth chip, and saving
    // it does not force another kind on it.
    m_types = RoutingRulesState::availableTypes(m_draft.type);

    auto *v = new QVBoxLayout(this);
    // The sheet keeps its own margins at the sides: the fields take the rest, so their
    // hints show whole.
    v->setContentsMargins(0, 4, 0, 0);
    v->setSpacing(8);
    auto *title = new QLabel(translate(m_index ? QStringLiteral("routing.edit_title") : QStringLiteral("routing.add_title")));
    title->setStyleSheet(QStringLiteral("font-size:17px; font-weight:600;"));
    v->addWidget(title);

    v->addWidget(editorFieldLabel(QStringLiteral("routing.match_type")));
    m_chipGrid = new QGridLayout;
    m_chipGrid->setSpacing(6);
    for (int i = 0; i < m_types.size(); ++i) {
        const QString type = m_types[i];
        auto *chip = new QPushButton(routingTypeGlyph(type) + QStringLiteral("  ") + RoutingRulesState::typeLabel(type));
        chip->setCursor(Qt::PointingHandCursor);
        // Chips share the sheet's width (arrangeChips), never widening it.
        chip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        chip->setMinimumWidth(0);
        connect(chip, &QPushButton::clicked, this, [this, type] { chooseType(type); });
        // Kept in the order of m_types, because redraw() finds a chip's kind by its position.
        m_chips << chip;
    }
    // The chips sit in no layout before this call. m_chipColumns starts at 0, which matches
    // neither one nor two columns, so the first call places them whatever the width is.
    arrangeChips();
    v->addLayout(m_chipGrid);

    v->addWidget(editorFieldLabel(QStringLiteral("routing.value")));
    auto *valueRow = new QHBoxLayout;
    m_value = new IosStyleInput(RoutingRulesState::typeHint(m_draft.type), false, TextInputAction::done);
    m_value->setText(m_draft.value);
    m_value->setOnSubmitted([this](const QString &) { save(); });
    // Connected after the stored text is set, so only later edits come through here. The draft
    // follows each change, and save() need not read the field.
    connect(m_value, &IosStyleInput::textChanged, this, [this](const QString &text) { m_draft.value = text; });
    valueRow->addWidget(m_value, 1);
    m_pick = new QPushButton;
    m_pick->setProperty("kind", "outlined");
    connect(m_pick, &QPushButton::clicked, this, [this] { platform::spawn(pick(), QStringLiteral("[Settings] picking applications")); });
    valueRow->addWidget(m_pick);
    v->addLayout(valueRow);
    v->addWidget(editorNote(QStringLiteral("routing.value_hint")));

    v->addWidget(editorFieldLabel(QStringLiteral("routing.comment")));
    m_comment = new IosStyleInput(translate(QStringLiteral("routing.comment_hint")));
    m_comment->setText(m_draft.comment);
    connect(m_comment, &IosStyleInput::textChanged, this, [this](const QString &text) { m_draft.comment = text; });
    v->addWidget(m_comment);

    v->addWidget(editorFieldLabel(QStringLiteral("routing.action")));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    for (const QString &outbound : kActions) {
        auto *b = new QPushButton(RoutingRulesState::actionLabel(outbound));
        b->setCursor(Qt::PointingHandCursor);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setMinimumWidth(0);
        connect(b, &QPushButton::clicked, this, [this, outbound] { chooseAction(outbound); });
        actions->addWidget(b, 1);
        m_actions << b;
    }
    v->addLayout(actions);

    // A new rule has no stored entry to delete, so it passes no remove handler.
    const EditorButtons buttons = editorButtons(this, QStringLiteral("routing.delete"),
                                                m_index ? std::function<void()>([this] { remove(); }) : nullptr,
                                                [this] { save(); });
    m_delete = buttons.remove;
    m_save = buttons.save;
    v->addLayout(buttons.row);
    // Comes last because it reaches into the chips, the action buttons, the value field and the
    // pick button, which must all exist by then.
    redraw();
}

void RoutingRuleEditor::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrangeChips();
}

// Compares the widest chip with half of the free width. At a width of 326 with no side margins and
// a spacing of 6, half is 160: chips up to 160 wide go two to a line, and a single one of 170 puts
// them all one to a line.
void RoutingRuleEditor::arrangeChips() {
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    const int half = (width() - margins.left() - margins.right() - m_chipGrid->horizontalSpacing()) / 2;
    bool fit = true;
    for (QPushButton *chip : m_chips) {
        // The style sheet's font and padding count in the size hint, so the style is applied
        // before measuring.
        chip->ensurePolished();
        fit = fit && chip->sizeHint().width() <= half;
    }
    const int columns = fit || width() <= 0 ? 2 : 1;
    // Runs on each resize, and moving the chips can itself cause another layout pass; nothing is
    // touched unless the column count really changes.
    if (columns == m_chipColumns) return;
    m_chipColumns = columns;
    for (QPushButton *chip : m_chips) m_chipGrid->removeWidget(chip);
    // With two columns, chip 3 lands in row 1, column 1; with one column, in row 3, column 0.
    for (int i = 0; i < m_chips.size(); ++i) m_chipGrid->addWidget(m_chips[i], i / columns, i % columns);
}

// Changes only the kind. The typed value stays, even if it does not suit the new kind, and is
// checked when the user saves.
void RoutingRuleEditor::chooseType(const QString &type) {
    if (!m_types.contains(type)) return;
    m_draft.type = type;
    redraw();
}

void RoutingRuleEditor::chooseAction(const QString &outbound) {
    if (!kActions.contains(outbound)) return;
    m_draft.outbound = outbound;
    redraw();
}

void RoutingRuleEditor::redraw() {
    const AppTheme &t = AppTheme::current();
    for (int i = 0; i < m_chips.size(); ++i) {
        const bool chosen = m_types[i] == m_draft.type;
        // Two chips share a line: a smaller type and a lower box than a button's.
        m_chips[i]->setStyleSheet(QStringLiteral("background:%1; color:%2; border:none; border-radius:10px; padding:6px 6px;"
                                                 " min-height:36px; font-size:13px;")
                                      .arg(chosen ? t.primary.name() : t.surfaceVariant.name(),
                                           chosen ? t.onPrimary.name() : t.onSurface.name()));
    }
    for (int i = 0; i < m_actions.size(); ++i) {
        const QColor c = RoutingRulesState::actionColor(kActions[i], t.primary);
        const bool chosen = kActions[i] == m_draft.outbound;
        // The proxy button is filled with the theme's primary colour, which has its own matching
        // text colour; for the green and red fills a text colour is worked out from the fill.
        const QColor onFill = kActions[i] == QLatin1String("proxy") ? t.onPrimary : AppTheme::textOn(c);
        m_actions[i]->setStyleSheet(chosen ? QStringLiteral("background:%1; color:%2; border:none; border-radius:10px; padding:8px; font-weight:600;")
                                                 .arg(c.name(), onFill.name())
                                           : QStringLiteral("background:%1; color:%2; border:none; border-radius:10px; padding:8px;")
                                                 .arg(t.surfaceVariant.name(), t.textIn(c).name()));
    }
    m_value->setHint(RoutingRulesState::typeHint(m_draft.type));
    const bool process = m_draft.type == QLatin1String("process_name");
    const bool package = m_draft.type == QLatin1String("package_name");
    // Only these two kinds match on programs that can be picked from a list; for the others the
    // button is hidden and its text does not matter.
    m_pick->setVisible(process || package);
    m_pick->setText(translate(package ? QStringLiteral("routing.pick_app") : QStringLiteral("routing.pick_process")));
}

void RoutingRuleEditor::save() {
    if (!m_state) return;
    // A refused draft leaves the sheet open with the input intact, so the user can correct it
    // after the toast.
    if (m_state->saveRule(m_index, m_draft)) closeSheet(this);
}

void RoutingRuleEditor::remove() {
    if (!m_state || !m_index) return;
    m_state->deleteRule(*m_index);
    closeSheet(this);
}

QCoro::Task<void> RoutingRuleEditor::pick() {
    // The sheet can be destroyed while the picker is open. The guarded pointer turns null then,
    // and no member may be touched after the wait before it is checked.
    QPointer<RoutingRuleEditor> self(this);
    const bool appMode = m_draft.type == QLatin1String("package_name");
    auto open = showAppPickerSheet(this, SingboxConfigBuilder::ruleValueItems(m_value->text()), appMode);
    const std::optional<QStringList> chosen = co_await std::move(open);
    // Without a list from the picker the typed value stays as it was. An empty list is a result
    // too and clears the field.
    if (!self || !chosen) co_return;
    // The chosen names become one text again, so "a" and "b" are shown as "a, b". The draft is
    // then set from what the field really holds.
    m_value->setText(chosen->join(QStringLiteral(", ")));
    m_draft.value = m_value->text();
}
