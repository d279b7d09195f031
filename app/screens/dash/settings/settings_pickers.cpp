// The theme picker of the settings tab: system, light and dark, following the theme
// notifier and setting it on a tap.

#include "screens/dash/settings/settings_pickers.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "services/theme_prefs.h"

namespace {
// The numbers are the positions of the labels in relabelThemePicker, and the tap handler below
// maps them back, so the three must change together.
int indexOf(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light: return 1;
    case ThemeMode::dark: return 2;
    default: return 0;
    }
}
} // namespace

SegmentedControl *buildThemePicker(const AppTheme &colorScheme) {
    auto *picker = new SegmentedControl(colorScheme);
    picker->setSegmentWidth(48);
    // The segments must exist before one of them is selected, so the labels go in first.
    relabelThemePicker(picker);
    picker->setSelectedIndex(indexOf(ThemePrefs::themeNotifier().value()));
    // The picker is the connection's context, so the lambda's raw pointer is not used after the
    // picker is destroyed.
    QObject::connect(&ThemePrefs::themeNotifier(), &ThemeNotifier::changed, picker,
                     [picker](ThemeMode mode) { picker->setSelectedIndex(indexOf(mode)); });
    picker->setOnTap([](int index) {
        const ThemeMode mode = index == 1 ? ThemeMode::light : index == 2 ? ThemeMode::dark : ThemeMode::system;
        platform::spawn(ThemePrefs::set(mode), QStringLiteral("theme choice"));
    });
    return picker;
}

void relabelThemePicker(SegmentedControl *picker) {
    // The selection is put back after the segments are replaced, so a language change cannot move
    // it.
    const int selected = picker->selectedIndex();
    picker->setSegments({{QIcon(), translate(QStringLiteral("settings.follow_system"))},
                         {QIcon(), translate(QStringLiteral("settings.light"))},
                         {QIcon(), translate(QStringLiteral("settings.dark"))}});
    picker->setSelectedIndex(selected);
    picker->setFixedSize(picker->sizeHint());
}
