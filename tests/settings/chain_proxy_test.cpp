// The chained-proxy page: the editor's checks (server, port, names the configuration
// keeps for itself), what is stored, the detour candidates, proxies the configuration
// would leave out, and a password that outlives the application but never reaches the
// preference file.
#include "user_lists_fixture.h"

#include "components/ios_style_input.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "platform/preferences.h"
#include "preference_keys.h"
#include "screens/dash/settings/proxy/chain_proxy_editor.h"
#include "screens/dash/settings/proxy/chain_proxy_page.h"
#include "services/local_cache.h"
#include "services/singbox/singbox_tags.h"
#include "support/scripted_secrets.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Server and port default to acceptable values, so a case differs just in the field it is about.
// The port is text, as typed, because parsing it is part of what is tested.
ChainProxyDraft draft(const QString &name, const QString &server = "1.2.3.4", const QString &port = "1080") {
    ChainProxyDraft d;
    d.name = name;
    d.server = server;
    d.port = port;
    return d;
}

// A file that cannot be opened reads as empty.
QByteArray fileText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Holds one page state for the tests that work without widgets; tests that build a ChainProxyPage
// use the state inside the page instead. The toasts and restart marks it observes are collected by
// the base fixture.
class ChainProxyTest : public UserListsTest {
protected:
    void TearDown() override {
        platform::Sheet::closeAll();
        // Null in tests that never called make(). The state is disposed of and destroyed before
        // the base fixture takes down its own parts.
        if (chains) chains->dispose();
        chains.reset();
        UserListsTest::TearDown();
    }
    // Toasts and marks are connected before loading, so nothing raised during the load is missed.
    // The load has finished when this returns, and the fixture keeps ownership of the returned
    // pointer.
    ChainProxyState *make() {
        chains = std::make_unique<ChainProxyState>(connection());
        toasts.watch(chains.get());
        countMarks(chains->restart());
        runTask(chains->load());
        return chains.get();
    }
    // Reads from the store and not from the state's memory, so it shows what was really written.
    QList<ChainProxy> stored() { return runTask(ChainProxyStore::load()); }

    std::unique_ptr<ChainProxyState> chains;
};

TEST_F(ChainProxyTest, TheEditorRefusesWhatTheConfigurationCannotUse) {
    prefs::cachedNodeTags.set({"HK 01", "东京 02"});
    make();
    // Takes index 0 and gives the later "office" case a name to collide with.
    ASSERT_TRUE(chains->saveProxy(std::nullopt, draft("office")));
    struct Case {
        ChainProxyDraft input;
        QString key; // empty: accepted
    };
    // Accepted drafts stay in the list, so the order of the cases matters. Names collide only when
    // their case matches too: "HK 01" is refused, "hk 01" is not. A wide or a no-break space in
    // the server is refused like a plain one, and the ports 1 and 65535 are the accepted ends of
    // the range.
    const std::vector<Case> cases{
        {draft(" "), "chain.name_empty"},
        {draft("x", " "), "chain.server_empty"},
        {draft("x", "socks5://1.2.3.4"), "chain.server_invalid"},
        {draft("x", "a b"), "chain.server_invalid"},
        {draft("x", "host/x"), "chain.server_invalid"},
        {draft("x", QStringLiteral("1.2.3\u30004")), "chain.server_invalid"},
        {draft("x", QStringLiteral("proxy\u00a0example")), "chain.server_invalid"},
        {draft("x", "1.2.3.4", "0"), "chain.port_invalid"},
        {draft("x", "1.2.3.4", "65536"), "chain.port_invalid"},
        {draft("x", "1.2.3.4", "abc"), "chain.port_invalid"},
        {draft("x", "1.2.3.4", ""), "chain.port_invalid"},
        {draft("office"), "chain.name_dup"},
        {draft(singbox_tags::kAuto), "chain.name_dup"},
        {draft(singbox_tags::kSelector), "chain.name_dup"},
        {draft("direct"), "chain.name_dup"},
        {draft("block"), "chain.name_dup"},
        // Every region tag, also one no cached node belongs to.
        {draft("香港优选"), "chain.name_dup"},
        {draft("新加坡优选"), "chain.name_dup"},
        {draft("HK 01"), "chain.name_dup"},
        {draft("hk 01"), {}},
        {draft("Office"), {}},
        {draft("v6", "::1", "1"), {}},
        {draft("far", "proxy.example", " 8080 "), {}},
        {draft("top", "proxy.example", "65535"), {}},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that a message left by an earlier refusal cannot satisfy this
        // one.
        toasts.items.clear();
        const bool saved = chains->saveProxy(std::nullopt, c.input);
        EXPECT_EQ(saved, c.key.isEmpty()) << c.input.name.toStdString() << " " << c.input.server.toStdString();
        if (!c.key.isEmpty()) {
            EXPECT_TRUE(toasts.has(ToastKind::error, translate(c.key))) << c.key.toStdString();
        }
    }
    // Index 4 is "far": before it come "office", "hk 01", "Office" and "v6". Its port was typed as
    // " 8080 " and is trimmed before parsing.
    EXPECT_EQ(chains->proxies()[4].port, 8080);
    // Its own unchanged name is fine when editing.
    EXPECT_TRUE(chains->saveProxy(0, draft("office", "5.6.7.8")));
}

TEST_F(ChainProxyTest, StoresTheValuesAsTheUserMeansThem) {
    prefs::cachedNodeTags.set({"HK 01", "US 02"});
    make();
    // The automatic choice comes first, then a group for each region that has a cached node, then
    // the nodes. Groups without a node are not offered, although their names stay reserved.
    EXPECT_EQ(chains->candidates(), (QStringList{singbox_tags::kAuto, "香港优选", "美国优选", "HK 01", "US 02"}));
    ChainProxyDraft d = draft(" up ", " proxy.example ", "1080");
    d.type = "http";
    d.username = " ann ";
    d.password = " pass word ";
    d.detour = "US 02";
    ASSERT_TRUE(chains->saveProxy(std::nullopt, d));
    d = draft("gone");
    d.detour = "a node that is no more";
    ASSERT_TRUE(chains->saveProxy(std::nullopt, d));
    // saveProxy returns before the write has finished, so the test polls the store until both
    // proxies are there.
    waitUntil([&] { return stored().size() == 2; });
    const QList<ChainProxy> list = stored();
    EXPECT_EQ(list[0].name, "up");
    EXPECT_EQ(list[0].server, "proxy.example");
    EXPECT_EQ(list[0].type, "http");
    EXPECT_EQ(list[0].username, "ann");
    // Name, server and username are trimmed, but spaces may belong to a password, so it is kept
    // exactly as typed.
    EXPECT_EQ(list[0].password, " pass word ");
    EXPECT_EQ(list[0].detour, "US 02");
    EXPECT_TRUE(list[0].enabled);
    // A detour that is not among the candidates is stored as the automatic choice.
    EXPECT_EQ(list[1].detour, singbox_tags::kAuto);

    // Region groups hidden by the configuration are no candidates.
    useConfig({{"show_region_groups", "false"}});
    EXPECT_EQ(ChainProxyState::loadDetourCandidates(), (QStringList{singbox_tags::kAuto, "HK 01", "US 02"}));
}

TEST_F(ChainProxyTest, ProxiesTheConfigurationWouldDropAreFlagged) {
    // Stored before the node list changed: one name is now a node's, one has no port.
    ChainProxy a;
    a.name = "NEW 01";
    a.server = "1.2.3.4";
    a.port = 1080;
    ChainProxy b = a;
    b.name = "no port";
    b.port = 0;
    ChainProxy c = a;
    c.name = "fine";
    ChainProxy d = b;
    d.enabled = false;
    // Written straight to the store, past the editor's checks, which would refuse a port of 0.
    runTask(ChainProxyStore::save({a, b, c, d}));
    prefs::cachedNodeTags.set({"NEW 01"});
    ChainProxyPage page(connection());
    page.resize(400, 700);
    page.show();
    waitUntil([&] { return !page.state()->loading(); });
    std::vector<bool> flagged;
    for (int i = 0; i < page.state()->proxies().size(); ++i) flagged.push_back(page.state()->droppedByBuilder(i));
    // The first collides with a node's name and the second has no port. The fourth has no port
    // either, but it is disabled, so there is nothing to warn about.
    EXPECT_EQ(flagged, (std::vector<bool>{true, true, false, false}));
    int warnings = 0;
    for (QLabel *l : page.findChildren<QLabel *>())
        if (l->text() == translate("chain.dropped")) ++warnings;
    EXPECT_EQ(warnings, 2);
    // The list shows the detour the configuration will use.
    bool via = false;
    for (QLabel *l : page.findChildren<QLabel *>()) via |= l->text() == translate("chain.via", {singbox_tags::kAuto});
    EXPECT_TRUE(via);
}

TEST_F(ChainProxyTest, APasswordOutlivesTheApplicationAndStaysOutOfThePreferenceFile) {
    // No secret service on this desktop: the store's encrypted file in the support folder.
    auto backend = std::make_shared<ScriptedSecretBackend>();
    // With no service answering, the store falls back to the file at the path given below.
    backend->mode = ScriptedSecretBackend::Mode::noService;
    const QString credentials = env.supportDir() + QStringLiteral("/credentials.enc");
    // Called once for each simulated start: the new store shares only the backend and the file
    // with the one before, so a password found later must have come from the file.
    auto startStore = [&] {
        platform::CredentialStore::setInstance(
            std::make_shared<platform::SystemCredentialStore>(backend, credentials, localFormatCredentialFile()));
    };
    startStore();
    {
        // The page lives in this inner scope so that it is gone, with the password it holds in
        // memory, before the second start.
        ChainProxyPage page(connection());
        countMarks(page.state()->restart());
        page.show();
        waitUntil([&] { return !page.state()->loading(); });
        EXPECT_TRUE(page.emptyShown());
        page.showEditor();
        auto *editor = platform::Sheet::openSheets().last()->findChild<ChainProxyEditor *>();
        ASSERT_NE(editor, nullptr);
        editor->nameInput()->setText("office");
        editor->serverInput()->setText("10.0.0.2");
        editor->portInput()->setText("1080");
        editor->usernameInput()->setText("ann");
        editor->passwordInput()->setText("s3cret-Pa55");
        editor->saveButton()->click();
        // The mark comes once the save is through; leaving the scope earlier could end the page in
        // the middle of writing.
        waitUntil([&] { return marks == 1; });
        EXPECT_FALSE(page.emptyShown());
        EXPECT_EQ(page.rows().size(), 1);
    }

    // A new start of the application: preferences read again from their file, a fresh
    // credential store over the same file.
    const QString prefsFile = platform::Preferences::filePath();
    platform::Preferences::useFileForTesting({});
    platform::CredentialStore::setInstance(nullptr);
    EXPECT_FALSE(fileText(prefsFile).contains("s3cret-Pa55"));
    // Finding the name shows that the proxy did reach this file, which gives the check for the
    // absent password its meaning.
    EXPECT_TRUE(fileText(prefsFile).contains("office"));
    EXPECT_FALSE(fileText(credentials).contains("s3cret-Pa55"));
    platform::Preferences::useFileForTesting(prefsFile);
    startStore();

    ChainProxyPage again(connection());
    again.show();
    waitUntil([&] { return !again.state()->loading(); });
    ASSERT_EQ(again.state()->proxies().size(), 1);
    EXPECT_EQ(again.state()->proxies()[0].password, "s3cret-Pa55");
    EXPECT_EQ(again.state()->proxies()[0].username, "ann");
    again.showEditor(0);
    auto *editor = platform::Sheet::openSheets().last()->findChild<ChainProxyEditor *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->passwordInput()->text(), "s3cret-Pa55");
    EXPECT_TRUE(editor->passwordInput()->obscured());
}

TEST_F(ChainProxyTest, AStoreTheKeyringRefusesIsReportedAndMarksNothing) {
    running = true;
    make();
    // Switched on after make(), so the load succeeds and just the save meets the refusal.
    env.credentials().setFailing(true);
    ChainProxyDraft d = draft("office");
    d.password = "pw";
    // True means that the draft passed the checks. The refusal by the store comes later, as a
    // toast, and leaves no pending change and no restart mark.
    ASSERT_TRUE(chains->saveProxy(std::nullopt, d));
    waitUntil([&] { return toasts.has(ToastKind::error, translate("chain.save_failed")); });
    EXPECT_FALSE(chains->pending());
    EXPECT_EQ(marks, 0);
}

TEST_F(ChainProxyTest, APasswordTheKeyringCouldNotGiveSurvivesEditsAndSwitches) {
    // This local hides the fixture's stored() method, which is why the end of the test calls the
    // store directly.
    ChainProxy stored;
    stored.name = QStringLiteral("office");
    stored.server = QStringLiteral("10.0.0.2");
    stored.port = 1080;
    stored.password = QStringLiteral("s3cret");
    runTask(ChainProxyStore::save({stored}));

    // The page opens while the keyring cannot be read; it can by the time the user edits.
    env.credentials().setFailing(true);
    ChainProxyPage page(connection());
    countMarks(page.state()->restart());
    page.show();
    waitUntil([&] { return !page.state()->loading(); });
    // Switched back only after loading has ended, so the page keeps a proxy whose password it
    // never received.
    env.credentials().setFailing(false);
    ASSERT_EQ(page.state()->proxies().size(), 1);
    // The flag tells a password that could not be read from one that is empty; without it, saving
    // the empty field would erase the stored password.
    EXPECT_TRUE(page.state()->proxies()[0].passwordUnread());

    page.showEditor(0);
    auto *editor = platform::Sheet::openSheets().last()->findChild<ChainProxyEditor *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->passwordInput()->text().isEmpty());
    EXPECT_EQ(editor->passwordInput()->hint(), translate("chain.password_unread"));
    // Selects the old address so that the typed one replaces it instead of being added to it.
    editor->serverInput()->lineEdit()->selectAll();
    QTest::keyClicks(editor->serverInput()->lineEdit(), QStringLiteral("10.0.0.3"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // The edit must be stored before the switch is flipped, so that each mark belongs to one write
    // and the second write starts from the new address.
    waitUntil([&] { return marks == 1; });
    page.state()->toggle(0, false);
    waitUntil([&] { return marks == 2; });

    const QList<ChainProxy> now = runTask(ChainProxyStore::load());
    ASSERT_EQ(now.size(), 1);
    EXPECT_EQ(now[0].server, "10.0.0.3");
    EXPECT_FALSE(now[0].enabled);
    // Both writes were made without the password being known to the page, and neither replaced it.
    EXPECT_EQ(now[0].password, "s3cret");
}
