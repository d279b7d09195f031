// Renders the routing-rule and chained-proxy pages and their editors offscreen in the
// light and dark themes. With QELM_SCREENS_DIR set the pictures are written there
// (docs/screens/ of the repository is made this way); otherwise to a temporary folder.
#include "user_lists_fixture.h"
#include "support/label_fit.h"
#include "support/animation_clock.h"
#include "support/render_support.h"

#include "platform/navigation.h"
#include "preference_keys.h"
#include "screens/dash/settings/proxy/chain_proxy_editor.h"
#include "screens/dash/settings/proxy/chain_proxy_page.h"
#include "screens/dash/settings/proxy/routing_rule_editor.h"
#include "screens/dash/settings/proxy/routing_rules_page.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// Enabled unless the last argument says otherwise, so in the stored list only the local networks
// rule is off.
RoutingRule rule(const QString &type, const QString &value, const QString &comment, const QString &outbound, bool enabled = true) {
    RoutingRule r;
    r.type = type;
    r.value = value;
    r.comment = comment;
    r.outbound = outbound;
    r.enabled = enabled;
    return r;
}

// Server, port and sign-in are the same for each proxy made here, the server being an address
// reserved for documentation; the pictures differ only by name, type, detour and the enabled
// state.
ChainProxy proxy(const QString &name, const QString &type, const QString &detour, bool enabled = true) {
    ChainProxy p;
    p.name = name;
    p.type = type;
    p.server = QStringLiteral("203.0.113.7");
    p.port = 1080;
    p.username = QStringLiteral("ann");
    p.password = QStringLiteral("pw");
    p.detour = detour;
    p.enabled = enabled;
    return p;
}

} // namespace

// Stores the lists once per test, then walks the same sequence of screens with a callback: one
// test saves pictures, the other measures labels.
class UserListsRender : public UserListsTest {
protected:
    // Animations move only when a test advances this clock, so a picture does not depend on how
    // fast the machine is.
    SteppedAnimationClock animations;
    // Open sheets and the applied theme outlive a single page, so both are cleared before the base
    // fixture is torn down; otherwise the next test would start with them.
    void TearDown() override {
        platform::Sheet::closeAll();
        render::resetTheme();
        UserListsTest::TearDown();
    }
    // Returns false when the picture could not be written. The name must carry its extension,
    // since the image format is chosen from it.
    bool save(QWidget *w, const QString &name) {
        animations.advance(300); // what changes on the screen, changed
        QApplication::processEvents();
        return w->grab().save(render::outDir(env.path() + QStringLiteral("/screens")) + QLatin1Char('/') + name);
    }
    void storeLists();
    void eachScreen(QSize size, const std::function<void(QWidget &, const QString &)> &shown);
};

// Rules of every kind and proxies with detours, stored.
void UserListsRender::storeLists() {
    running = true;
    runTask(RoutingRuleStore::save({rule("domain_suffix", "example.org, example.net", "Work sites", "direct"),
                                    rule("process_name", "Telegram", "", "proxy"),
                                    rule("ip_cidr", "10.0.0.0/8, 192.168.0.0/16", "Local networks", "direct", false),
                                    rule("domain_keyword", "ads", "", "block"),
                                    rule("geosite", "category-ads", "From another client", "block")}));
    // Only the first proxy's detour is among these tags; the other two name something outside
    // them, and the third proxy is itself called like a cached tag.
    prefs::cachedNodeTags.set({"HK 01", "JP 02"});
    runTask(ChainProxyStore::save({proxy("Office", "socks", "HK 01"), proxy("Lab", "http", "自动选择（推荐）", false),
                                   proxy("JP 02", "socks", "香港优选")}));
}

// Both pages and their editors in `size`, each shown in turn under `shown` with its name.
void UserListsRender::eachScreen(QSize size, const std::function<void(QWidget &, const QString &)> &shown) {
    // An ASSERT that fails below leaves only this function, so the calling loop still goes on to
    // its next theme or language.
    RoutingRulesPage rules(connection());
    rules.resize(size);
    rules.show();
    waitUntil([&] { return !rules.state()->loading(); });
    rules.state()->toggle(1, true);
    // Holds the first picture back until the banner is up; the contrast check skips a page without
    // one and would otherwise pass unmeasured.
    waitUntil([&] { return rules.bannerShown(); });
    shown(rules, QStringLiteral("routing_rules"));
    rules.showEditor(0);
    ASSERT_NE(platform::Sheet::openSheets().last()->findChild<RoutingRuleEditor *>(), nullptr);
    shown(rules, QStringLiteral("routing_rule_editor"));
    platform::Sheet::closeAll();
    // A new rule of each kind: the value's hint shows whole.
    rules.showEditor();
    // The editor belongs to its sheet: use this pointer only until the sheets are closed after the
    // loop.
    auto *fresh = platform::Sheet::openSheets().last()->findChild<RoutingRuleEditor *>();
    ASSERT_NE(fresh, nullptr);
    // One editor is switched through the kinds rather than reopened; a kind "geosite" is reported
    // as "routing_rule_editor_new_geosite".
    for (const QString &kind : fresh->typeChoices()) {
        fresh->chooseType(kind);
        shown(rules, QStringLiteral("routing_rule_editor_new_") + kind);
    }
    platform::Sheet::closeAll();

    ChainProxyPage chains(connection());
    chains.resize(size);
    chains.show();
    waitUntil([&] { return !chains.state()->loading(); });
    shown(chains, QStringLiteral("chain_proxies"));
    chains.showEditor(0);
    ASSERT_NE(platform::Sheet::openSheets().last()->findChild<ChainProxyEditor *>(), nullptr);
    shown(chains, QStringLiteral("chain_proxy_editor"));
    platform::Sheet::closeAll();
    // A new proxy: the server's hint shows whole.
    chains.showEditor();
    ASSERT_NE(platform::Sheet::openSheets().last()->findChild<ChainProxyEditor *>(), nullptr);
    shown(chains, QStringLiteral("chain_proxy_editor_new"));
    platform::Sheet::closeAll();
}

// Four screens are saved per theme, eight pictures in all, with names such as
// "routing_rules_dark.png".
TEST_F(UserListsRender, RoutingRulesAndChainedProxiesInBothThemes) {
    storeLists();
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        const QString suffix = dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
        eachScreen(QSize(400, 720), [&](QWidget &w, const QString &name) {
            // Leaves the callback only; the walk continues. The new-entry screens are covered by
            // the label test below.
            if (name.contains(QStringLiteral("_new"))) return;
            EXPECT_TRUE(save(&w, name + suffix));
            // The pending banner's text and its button read as drawn on the banner's tint
            // (on a page without a sheet's shade over it).
            auto *banner = w.findChild<QWidget *>(QStringLiteral("pendingBanner"));
            if (!banner || !banner->isVisible() || !platform::Sheet::openSheets().isEmpty()) return;
            // Grabbed after save() has advanced the animations, so the banner is measured in its
            // settled state.
            const QImage image = w.grab().toImage();
            for (QWidget *part : banner->findChildren<QWidget *>()) {
                auto *label = qobject_cast<QLabel *>(part);
                // Keeps visible buttons and word-wrapped labels; containers, icons and single-line
                // labels are passed over.
                if (!part->isVisible() || (!qobject_cast<QPushButton *>(part) && !(label && label->wordWrap()))) continue;
                // A part's own position is relative to its parent, so it is mapped to the page,
                // which is what the image shows.
                const QRect box(part->mapTo(&w, QPoint(0, 0)), part->size());
                EXPECT_GE(render::inkContrast(image, box), AppTheme::kMinTextContrast) << name.toStdString() << suffix.toStdString() << " "
                                                                                      << part->metaObject()->className();
            }
        });
    }
}

TEST_F(UserListsRender, EveryLabelFitsTheWindowInEveryLanguage) {
    storeLists();
    render::applyTheme(false);
    fit::inEveryLanguage([&](const QString &locale) {
        // No name is filtered out here, so the hints of new rules and proxies are measured in each
        // language too.
        eachScreen(QSize(fit::kWindowWidth, fit::kWindowHeight), [&](QWidget &w, const QString &name) {
            fit::settle(&w);
            // Language and screen name are joined so that a failure tells which combination did
            // not fit.
            EXPECT_TRUE(fit::fits(&w, locale + QLatin1Char(' ') + name));
        });
    });
}
