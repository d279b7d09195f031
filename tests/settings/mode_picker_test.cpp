// The routing-mode picker: which segment shows as selected, the labels of known and
// unknown modes, and taps.
#include "components/mode_picker.h"
#include "platform/localization.h"

#include <gtest/gtest.h>

// The match ignores case in both directions: "Global" finds "global" at 1, and "rule" finds "Rule"
// at 0. A missing mode and one that is not in the list both give 0, so some segment is always
// selected here.
TEST(ModePicker, SelectsTheModeIgnoringCaseElseTheFirst) {
    const QStringList lower{"rule", "global"};
    EXPECT_EQ(modePickerIndex(QStringLiteral("Global"), lower), 1);
    EXPECT_EQ(modePickerIndex(std::nullopt, lower), 0);
    EXPECT_EQ(modePickerIndex(QStringLiteral("direct"), lower), 0);
    EXPECT_EQ(modePickerIndex(QStringLiteral("rule"), QStringList{"Rule", "Global"}), 0);
}

TEST(ModePicker, KnownModesShareLabelsAndUnknownShowTheirName) {
    EXPECT_EQ(modeInfoFor("Rule").label, modeInfoFor("rule").label);
    EXPECT_EQ(modeInfoFor("Global").icon, icons::Icon::globe);
    // An unlisted mode is its own label, with the question icon to mark it.
    EXPECT_EQ(modeInfoFor("direct").label, QStringLiteral("direct"));
    EXPECT_EQ(modeInfoFor("direct").icon, icons::Icon::question);
}

TEST(ModePicker, TapsReportTheModeAsWrittenUnlessDisabled) {
    QStringList picked;
    // No parent takes the picker, so the unique_ptr owns it. The current mode is "rule" while the
    // list says "Rule"; the callback receives the list's spelling, which is what the engine
    // offered.
    std::unique_ptr<ModePicker> picker(buildModePicker(QStringLiteral("rule"), false, {"Rule", "Global", "direct"}, false,
                                                       [&](const QString &m) { picked << m; }, AppTheme::current()));
    EXPECT_EQ(picker->segments().size(), 3u);
    EXPECT_EQ(picker->selectedIndex(), 0);
    picker->tap(1);
    picker->tap(0); // the selected one reports too
    picker->tap(2);
    EXPECT_EQ(picked, (QStringList{"Global", "Rule", "direct"}));
    picker->setState(QStringLiteral("Global"), {"Rule", "Global", "direct"}, true);
    // The selection still follows the new state while taps are disabled; the tap below adds
    // nothing, so the count stays at 3.
    EXPECT_EQ(picker->selectedIndex(), 1);
    picker->tap(0);
    EXPECT_EQ(picked.size(), 3);
    EXPECT_FALSE(picker->tapsEnabled());
}
