// The support chat page: its address, the session data it hands to the chat, where the
// web view may go, and the page in a real web view against a local https chat host.
#include "settings_fixture.h"
#include "support/render_support.h"

#include "components/chat_web_view.h"
#include "models/user_subscribe.h"
#include "platform/navigation.h"
#include "screens/dash/settings/crisp_chat_page.h"
#include "services/crisp_helper.h"

#include <QTest>
#include <QUrlQuery>

namespace {

using Navigation = CrispChatState::Navigation;

std::shared_ptr<const SubscribeData> subscription(const nlohmann::json &json) {
    return std::make_shared<const SubscribeData>(SubscribeData::fromJson(json));
}

// The JSON data inside the push script.
nlohmann::json pushedData(const QString &script) {
    const int from = script.indexOf(QStringLiteral("var data=")) + 9;
    const int to = script.indexOf(QStringLiteral(";var t="), from);
    return nlohmann::json::parse(script.mid(from, to - from).toStdString(), nullptr, false);
}

const QString kHostileName = QStringLiteral("Pro \"max\" \\ </script>\nline\u2028two');alert(1);//");

} // namespace

TEST(ChatState, AddressCarriesTheIdAndTheEncodedEmail) {
    CrispChatState plain(QStringLiteral("site-1"), QStringLiteral("chat.example.com"), nullptr);
    EXPECT_EQ(plain.url().toString(), QStringLiteral("https://chat.example.com/chat/embed/?website_id=site-1&locale=zh"));
    EXPECT_TRUE(plain.metadataJs().isEmpty());

    CrispChatState withMail(QStringLiteral("site-1"), QStringLiteral("127.0.0.1:8443"),
                            subscription({{"email", "ann+vip@example.com"}}));
    const QString encoded = withMail.url().toString(QUrl::FullyEncoded);
    EXPECT_TRUE(encoded.endsWith(QStringLiteral("&user_email=ann%2Bvip%40example.com"))) << encoded.toStdString();
    EXPECT_EQ(QUrlQuery(withMail.url()).queryItemValue(QStringLiteral("user_email"), QUrl::FullyDecoded),
              QStringLiteral("ann+vip@example.com"));
    EXPECT_EQ(withMail.url().port(), 8443);
}

TEST(ChatState, SessionDataIsJsonWhateverTheValues) {
    const auto full = subscription({{"plan", {{"name", kHostileName.toStdString()}}},
                                    {"transfer_enable", 1073741824},
                                    {"u", 536870912},
                                    {"d", 268435456},
                                    {"expired_at", 1767225600},
                                    {"reset_day", 12}});
    CrispChatState state(QStringLiteral("site-1"), QStringLiteral("chat.example.com"), full);
    const QString script = state.metadataJs();
    // Nothing outside ASCII and no raw line break reaches the script text.
    for (QChar c : script) EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7F) << int(c.unicode());
    const nlohmann::json data = pushedData(script);
    ASSERT_TRUE(data.is_array());
    ASSERT_EQ(data.size(), 6u);
    EXPECT_EQ(data[0], nlohmann::json::array({"plan", kHostileName.toStdString()}));
    EXPECT_EQ(data[1], nlohmann::json::array({"total", "1.00 GB"}));
    EXPECT_EQ(data[2], nlohmann::json::array({"remain", "256.00 MB"}));
    EXPECT_EQ(data[3], nlohmann::json::array({"used", "768.00 MB"}));
    EXPECT_EQ(data[4][0], "expire");
    EXPECT_EQ(QString::fromStdString(data[4][1].get<std::string>()), *full->expiredAtFormatted());
    EXPECT_EQ(data[5], nlohmann::json::array({"reset", "12 天后"}));

    // Without plan, expiry and reset day: only the three figures; usage above the
    // allowance leaves nothing remaining.
    CrispChatState bare(QStringLiteral("site-1"), QStringLiteral("chat.example.com"),
                        subscription({{"transfer_enable", 1024}, {"u", 4096}}));
    const nlohmann::json three = pushedData(bare.metadataJs());
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1], nlohmann::json::array({"remain", "0.00 B"}));
}

TEST(ChatState, OnlyTheChatsOwnOriginStaysInTheView) {
    CrispChatState state(QStringLiteral("site-1"), QStringLiteral("chat.example.com"), nullptr);
    struct Case {
        const char *url;
        bool mainFrame;
        bool linkClicked;
        Navigation expected;
    };
    const Case cases[] = {
        {"https://chat.example.com/chat/embed/?x=1", true, false, Navigation::allow},
        {"https://CHAT.example.com/other", false, true, Navigation::allow},
        {"http://chat.example.com/chat/embed/", true, false, Navigation::external},
        {"https://chat.example.com:8443/", true, false, Navigation::external},
        {"https://help.example.org/faq", true, true, Navigation::external},
        {"https://ads.example.net/frame", false, false, Navigation::refuse},
        {"https://help.example.org/faq", false, true, Navigation::external},
        {"about:blank", false, false, Navigation::allow},
        {"about:blank", true, false, Navigation::refuse},
        {"javascript:alert(1)", true, true, Navigation::refuse},
        {"file:///etc/passwd", true, true, Navigation::refuse},
        {"data:text/html,hi", true, false, Navigation::refuse},
    };
    for (const Case &c : cases)
        EXPECT_EQ(state.navigation(QUrl(QString::fromLatin1(c.url)), c.mainFrame, c.linkClicked), c.expected) << c.url;
    EXPECT_EQ(state.newWindow(QUrl(QStringLiteral("https://chat.example.com/x"))), Navigation::external);
    EXPECT_EQ(state.newWindow(QUrl(QStringLiteral("mailto:help@example.com"))), Navigation::refuse);
    // Only the chat's own page gets the user's data.
    CrispChatState withData(QStringLiteral("site-1"), QStringLiteral("chat.example.com"), subscription({{"u", 1}}));
    EXPECT_TRUE(withData.pageFinished(QUrl(QStringLiteral("https://elsewhere.example.org/"))).isEmpty());
    EXPECT_FALSE(withData.loading());
    EXPECT_FALSE(withData.pageFinished(QUrl(QStringLiteral("https://chat.example.com/chat/embed/"))).isEmpty());
}

class ChatPageTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        chat.on("GET", "/chat/embed/", Answer::text(kEmbedPage, 200, "text/html"));
        chat.on("POST", "/record", Answer::text("ok"));
        qputenv("QELM_EXTRA_CA_FILE", QByteArray::fromStdString(chat.caFile()));
        useConfig({{"crisp_id", "site-1"}, {"crisp_host", "127.0.0.1:" + std::to_string(chat.port())}});
    }
    void TearDown() override {
        qunsetenv("QELM_EXTRA_CA_FILE");
        SettingsTest::TearDown();
    }

    // A chat whose chat object appears only after a while, posts what it is handed back
    // to its host, sets a cookie, then follows a link to another site.
    static constexpr const char *kEmbedPage = R"(<!doctype html><html><body>
<a id="out" href="https://help.example.org/faq?from=chat">help</a>
<script>
document.cookie = "seen=1; Secure; Path=/";
setTimeout(function () {
  window.$crisp = { push: function (cmd) {
    fetch("/record", { method: "POST", headers: { "Content-Type": "text/plain" }, body: JSON.stringify(cmd) })
      .then(function () { document.getElementById("out").click(); });
  } };
}, 700);
</script></body></html>)";

    fakepanel::FakePanel chat{fakepanel::Options{.tls = true}};
};

TEST_F(ChatPageTest, ChatReceivesThePlanDataAndForeignLinksGoToTheBrowser) {
    panel.on("GET", "/api/v1/user/getSubscribe",
             Answer::data({{"email", "ann+vip@example.com"},
                           {"plan", {{"name", kHostileName.toStdString()}}},
                           {"transfer_enable", 1073741824},
                           {"u", 1024},
                           {"d", 0}}));
    QWidget window;
    window.resize(400, 700);
    platform::Navigator nav(&window);
    auto *home = new QWidget;
    nav.setHome(home);
    window.show();
    SettingsPageState *settings = make(false);
    runTask(settings->openSupport(home));
    auto *page = qobject_cast<CrispChatPage *>(nav.top());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->webView(), nullptr) << "the web view module did not load";
    page->resize(400, 650);
    EXPECT_TRUE(page->showsProgress());

    ASSERT_TRUE(waitUntil([&] { return chat.count("POST", "/record") > 0; }, std::chrono::seconds(60)));
    const auto embed = chat.requests("GET", "/chat/embed/");
    ASSERT_FALSE(embed.empty());
    EXPECT_NE(embed[0].query.find("user_email=ann%2Bvip%40example.com"), std::string::npos) << embed[0].query;
    const nlohmann::json pushed = nlohmann::json::parse(chat.requests("POST", "/record")[0].body);
    ASSERT_EQ(pushed[0], "set");
    ASSERT_EQ(pushed[1], "session:data");
    EXPECT_EQ(pushed[2][0][0], nlohmann::json::array({"plan", kHostileName.toStdString()}));
    EXPECT_EQ(pushed[2][0][2], nlohmann::json::array({"remain", "1024.00 MB"}));
    EXPECT_FALSE(page->showsProgress());

    // The link to another site opened in the browser; the view stayed on the chat.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://help.example.org/faq?from=chat")});
    EXPECT_TRUE(page->state()->isChatOrigin(page->webView()->url()));
    EXPECT_EQ(chat.count("POST", "/record"), 1u);

    // The session's cookie goes with the session.
    page->webView()->load(page->url());
    ASSERT_TRUE(waitUntil([&] { return chat.requests("GET", "/chat/embed/").size() >= 2; }, std::chrono::seconds(30)));
    auto cookieOf = [&](size_t i) {
        const auto loads = chat.requests("GET", "/chat/embed/");
        for (const auto &[name, value] : loads[i].headers)
            if (name == "Cookie" || name == "cookie") return value;
        return std::string();
    };
    EXPECT_EQ(cookieOf(1), "seen=1");
    // Each finished load hands the data over again.
    ASSERT_TRUE(waitUntil([&] { return chat.count("POST", "/record") >= 2; }, std::chrono::seconds(60)));
    runTask(CrispHelper::reset());
    page->webView()->load(page->url());
    ASSERT_TRUE(waitUntil([&] { return chat.requests("GET", "/chat/embed/").size() >= 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(cookieOf(2), "");
}

// The chat page as it looks, with a stand-in chat of the local host (the real chat's
// page is the service's own).
TEST_F(ChatPageTest, RendersInBothThemes) {
    chat.on("GET", "/chat/embed/", Answer::text(R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; font-family: sans-serif; background: #f4f6f8; color: #1c2430; }
@media (prefers-color-scheme: dark) { body { background: #1b1f24; color: #e6e9ee; } .them { background: #2a3038 !important; } }
header { background: #1972f5; color: #fff; padding: 14px 16px; font-weight: 600; }
.msg { margin: 12px 16px; padding: 10px 12px; border-radius: 12px; max-width: 70%; }
.them { background: #fff; }
.me { background: #1972f5; color: #fff; margin-left: auto; }
footer { position: fixed; bottom: 0; left: 0; right: 0; padding: 12px 16px; background: inherit; border-top: 1px solid #8884; }
</style></head><body><header>Support · online</header>
<div class="msg them">Hello! How can we help you today?</div>
<div class="msg me">My node list is empty after renewing.</div>
<div class="msg them">Let me check your plan. Pull down on the home screen to fetch the nodes again.</div>
<footer>Type a message…</footer></body></html>)",
                                                 200, "text/html; charset=utf-8"));
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        CrispChatPage page(QStringLiteral("site-1"));
        ASSERT_NE(page.webView(), nullptr);
        page.resize(400, 700);
        page.show();
        ASSERT_TRUE(waitUntil([&] { return !page.state()->loading(); }, std::chrono::seconds(60)));
        QTest::qWait(500);
        const QString dir = render::outDir(env.path() + QStringLiteral("/screens"));
        EXPECT_TRUE(page.grab().save(dir + (dark ? QStringLiteral("/support_chat_dark.png") : QStringLiteral("/support_chat_light.png"))));
    }
    render::resetTheme();
}
