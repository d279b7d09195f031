/*
 * Turns mode names into segments and taps back into mode names. setState rebuilds the segments
 * through relabel only when the list differs, then sets the selection and whether taps count. A
 * tap looks its index up in m_modes and hands that name to the callback, if one is set.
 */
#include "components/mode_picker.h"

#include "platform/localization.h"

// The lookup is case-sensitive, so both spellings are listed; "RULE" would get the question mark.
std::map<QString, ModeInfo> _modeInfo() {
    const QString rule = translate(QStringLiteral("settings.rule_mode"));
    const QString global = translate(QStringLiteral("settings.global_mode"));
    return {
        {QStringLiteral("rule"), {icons::Icon::routeFork, rule}},
        {QStringLiteral("Rule"), {icons::Icon::routeFork, rule}},
        {QStringLiteral("global"), {icons::Icon::globe, global}},
        {QStringLiteral("Global"), {icons::Icon::globe, global}},
    };
}

ModeInfo modeInfoFor(const QString &mode) {
    const auto table = _modeInfo();
    const auto it = table.find(mode);
    return it != table.end() ? it->second : ModeInfo{icons::Icon::question, mode};
}

int modePickerIndex(const std::optional<QString> &current, const QStringList &modes) {
    // An absent mode becomes an empty string, which matches no named mode and ends at 0. With the
    // modes "rule" and "global", a current "Global" gives 1.
    const QString wanted = current.value_or(QString()).toLower();
    for (int i = 0; i < modes.size(); ++i)
        if (modes[i].toLower() == wanted) return i;
    return 0;
}

ModePicker::ModePicker(AppTheme colorScheme, QWidget *parent) : SegmentedControl(std::move(colorScheme), parent) {
    setOnTap([this](int index) {
        if (index < m_modes.size() && m_onSelect) m_onSelect(m_modes[index]);
    });
}

void ModePicker::setState(const std::optional<QString> &current, const QStringList &modes, bool disabled) {
    if (modes != m_modes) {
        m_modes = modes;
        relabel();
    }
    // Comes after relabel, since the index refers to the new segments.
    setSelectedIndex(modePickerIndex(current, modes));
    setTapsEnabled(!disabled);
}

void ModePicker::relabel() {
    std::vector<Segment> segments;
    const QColor color = AppTheme::current().onSurface;
    for (const QString &mode : m_modes) {
        const ModeInfo info = modeInfoFor(mode);
        segments.push_back({icons::make(info.icon, color, 14), info.label});
    }
    setSegments(std::move(segments));
}

ModePicker *buildModePicker(const std::optional<QString> &current, bool dark, const QStringList &modes, bool disabled,
                            std::function<void(const QString &)> onSelect, const AppTheme &colorScheme) {
    AppTheme scheme = colorScheme;
    scheme.dark = dark;
    // Has no parent yet, so the caller must place it in a widget or delete it.
    auto *picker = new ModePicker(scheme);
    picker->setOnSelect(std::move(onSelect));
    picker->setState(current, modes, disabled);
    return picker;
}
