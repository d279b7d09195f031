// The routing-rule page against the fake core: rules added while the core runs (one
// typed, one picked from the running processes) mark changes pending, and leaving the
// page restarts the core once with both rules in the order they were added.
#include "engine_fixture.h"
#include "support/engine_support.h"

#include "components/ios_style_input.h"
#include "platform/navigation.h"
#include "screens/dash/settings/proxy/app_picker_sheet.h"
#include "screens/dash/settings/proxy/routing_rule_editor.h"
#include "screens/dash/settings/proxy/routing_rules_page.h"
#include "services/crypto_helper.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_service.h"

#include <QFile>
#include <QPushButton>

using json = nlohmann::json;

namespace {

template<typename T>
T *openSheetContent() {
    const auto sheets = platform::Sheet::openSheets();
    return sheets.isEmpty() ? nullptr : sheets.last()->findChild<T *>();
}

} // namespace

TEST_F(EngineTest, RulesAddedWhileTheCoreRunsReachItWhenThePageIsLeft) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    // Started here without a connection controller: the phase is recorded as it would be.
    EngineState::instance().setPhase(EnginePhase::running);
    const size_t startsBefore = coreRecords("start").size();
    int restarted = 0;
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::coreRestarted, &listener, [&] { ++restarted; });

    platform::Navigator nav;
    nav.resize(400, 760);
    nav.setHome(new QWidget);
    nav.show();
    auto *page = new RoutingRulesPage;
    QPointer<RoutingRulesPage> shown(page);
    nav.push(page);
    waitUntil([&] { return !page->state()->loading(); });

    // A domain-suffix rule, typed.
    page->showEditor();
    auto *editor = openSheetContent<RoutingRuleEditor>();
    ASSERT_NE(editor, nullptr);
    editor->chooseType("domain_suffix");
    editor->valueInput()->setText("example.org");
    editor->chooseAction("direct");
    editor->saveButton()->click();
    waitUntil([&] { return page->state()->pending(); });

    // A process rule, picked from what runs on this machine.
    page->showEditor();
    editor = openSheetContent<RoutingRuleEditor>();
    ASSERT_NE(editor, nullptr);
    editor->chooseType("process_name");
    editor->pickButton()->click();
    AppPickerSheet *picker = nullptr;
    waitUntil([&] {
        picker = openSheetContent<AppPickerSheet>();
        return picker && !picker->state()->loading();
    });
    ASSERT_FALSE(picker->state()->entries().empty());
    const QString process = picker->state()->entries().front().value;
    picker->state()->toggle(process);
    picker->doneButton()->click();
    waitUntil([&] { return editor->valueInput()->text() == process; });
    editor->saveButton()->click();
    waitUntil([&] { return RoutingRuleStore::loadNow().size() == 2; });
    EXPECT_TRUE(page->state()->pending());
    EXPECT_TRUE(page->bannerShown());
    EXPECT_EQ(coreRecords("start").size(), startsBefore);

    // Leaving: one restart, then the page closes.
    page->backButton()->click();
    clock.runUntil([&] { return !shown || nav.top() != shown; }, [this] { return coreSettled(); });
    EXPECT_EQ(restarted, 1);
    waitUntil([&] { return coreRecords("start").size() > startsBefore; });
    EXPECT_EQ(coreRecords("start").size(), startsBefore + 1);
    EXPECT_TRUE(runEngine(SingboxService::isRunning()));

    QFile config(SingboxBinary::configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const json document =
        json::parse(CryptoHelper::decrypt(QString::fromUtf8(config.readAll()), SingboxService::_getConfigKey()).toStdString());
    std::vector<json> mine;
    for (const json &r : document["route"]["rules"])
        if (r.contains("domain_suffix") || r.contains("process_name")) mine.push_back(r);
    ASSERT_EQ(mine.size(), 2u) << document["route"]["rules"].dump();
    EXPECT_EQ(mine[0]["domain_suffix"], json::array({"example.org"}));
    EXPECT_EQ(mine[0]["outbound"], "direct");
    EXPECT_EQ(mine[1]["process_name"], json::array({process.toStdString()}));
}
