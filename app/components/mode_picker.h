#pragma once
// The routing-mode picker: one segment per mode the core offers, the mode in force
// highlighted. The picker only draws the choice and reports a tap; the caller changes
// the mode.

#include "app_theme.h"
#include "components/icons.h"
#include "components/segmented_control.h"

#include <QStringList>

#include <functional>
#include <map>
#include <optional>

struct ModeInfo {
    icons::Icon icon;
    QString label;
};

// The known modes with their icon and label, built at each call so the labels follow
// the current language.
std::map<QString, ModeInfo> _modeInfo();
// A known mode's icon and label; any other name shows itself with a question mark.
ModeInfo modeInfoFor(const QString &mode);
// The segment of `current`: the first mode equal to it ignoring case, else the first.
int modePickerIndex(const std::optional<QString> &current, const QStringList &modes);

class ModePicker : public SegmentedControl {
    Q_OBJECT
public:
    ModePicker(AppTheme colorScheme, QWidget *parent = nullptr);
    // Shows `modes` (never empty) with `current` selected; taps are ignored while
    // `disabled`.
    void setState(const std::optional<QString> &current, const QStringList &modes, bool disabled);
    const QStringList &modes() const { return m_modes; }
    // Draws the segments again in the current language and theme.
    void relabel();
    void setOnSelect(std::function<void(const QString &)> onSelect) { m_onSelect = std::move(onSelect); }

private:
    QStringList m_modes;
    std::function<void(const QString &)> m_onSelect;
};

ModePicker *buildModePicker(const std::optional<QString> &current, bool dark, const QStringList &modes, bool disabled,
                            std::function<void(const QString &)> onSelect, const AppTheme &colorScheme);
