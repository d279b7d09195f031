// The support chat page: its address, the session data it hands to the chat, where the
// web view may go, and the page in a real web view against a local https chat host, also
// on a real X server, where the engine draws through the graphics context that the chat
// makes when it first opens.
#include "settings_fixture.h"
#include "support/render_support.h"
#include "support/stepped_clock.h"
#include "support/x_server.h"

#include "components/chat_web_view.h"
#include "services/app_logger.h"
#include "models/user_subscribe.h"
#include "platform/durations.h"
#include "platform/navigation.h"
#include "screens/dash/settings/support/crisp_chat_page.h"
#include "services/crisp_helper.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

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

// Whether a library whose file name holds `name` is loaded in this process.
bool loaded(const char *name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// The pixels of `widget` as the screen shows them: on X the server's; offscreen as the
// widget paints, with the windows set into its window (the chat's view) drawn over it
// where they stand.
QImage onScreen(QWidget &widget) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return widget.screen()->grabWindow(widget.window()->winId(), widget.mapTo(widget.window(), QPoint()).x(),
                                           widget.mapTo(widget.window(), QPoint()).y(), widget.width(), widget.height())
            .toImage();
    QImage image = widget.grab().toImage();
    QPainter p(&image);
    const QPoint origin = widget.mapTo(widget.window(), QPoint());
    for (QWindow *set : QGuiApplication::allWindows())
        if (set->parent() == widget.window()->windowHandle() && set->isVisible())
            p.drawPixmap(set->position() - origin, set->screen()->grabWindow(set->winId()));
    return image;
}

int pixelsOf(const QImage &image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAbs(qRed(image.pixel(x, y)) - qRed(colour)) < 8 &&
                                                     qAbs(qGreen(image.pixel(x, y)) - qGreen(colour)) < 8 &&
                                                     qAbs(qBlue(image.pixel(x, y)) - qBlue(colour)) < 8;
    return n;
}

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

// A page's own scripts cannot open the browser: only an action of the user hands one
// navigation over, and only for a few seconds.
TEST(ChatState, EachUserActionHandsOneNavigationToTheBrowser) {
    CrispChatState state(QStringLiteral("site-1"), QStringLiteral("chat.example.com"), nullptr);
    EXPECT_FALSE(state.takeUserAction());
    state.userActed();
    state.userActed();
    EXPECT_TRUE(state.takeUserAction());
    EXPECT_FALSE(state.takeUserAction());

    // Within the window (to its last millisecond), and past it.
    SteppedClock clock;
    const auto window = platform::durations::chatUserActionWindow();
    state.userActed();
    clock.advance(window);
    EXPECT_TRUE(state.takeUserAction());
    state.userActed();
    clock.advance(window + 1ms);
    EXPECT_FALSE(state.takeUserAction());
}

class ChatPageTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        chat.on("GET", "/chat/embed/", Answer::text(kEmbedPage, 200, "text/html"));
        chat.on("POST", "/record", Answer::text("ok"));
        chat.on("POST", "/flooded", Answer::text("ok"));
        chat.on("POST", "/clicked", Answer::text("ok"));
        qputenv("QELM_EXTRA_CA_FILE", QByteArray::fromStdString(chat.caFile()));
        useConfig({{"crisp_id", "site-1"}, {"crisp_host", "127.0.0.1:" + std::to_string(chat.port())}});
    }
    void TearDown() override {
        qunsetenv("QELM_EXTRA_CA_FILE");
        SettingsTest::TearDown();
    }

    // A chat whose chat object appears only after a while, posts what it is handed back
    // to its host and sets a cookie. Its whole page is a link to another site. Then, and
    // again after the user clicks the link, it tries to leave on its own: by script, to
    // other sites and loopback, thirty times over, and reports when it has.
    static constexpr const char *kEmbedPage = R"(<!doctype html><html><body style="margin:0">
<a id="out" href="https://help.example.org/faq?from=chat"
   style="display:block;position:fixed;left:0;top:0;right:0;bottom:0">help</a>
<script>
document.cookie = "seen=1; Secure; Path=/";
var pushed = false;
function flood() {
  for (var i = 0; i < 30; i++) {
    location.href = (i % 2 ? "https://flood.example.net/" : "http://127.0.0.1:9/") + i;
    window.open("https://popup.example.net/" + i);
  }
  document.getElementById("out").click();
  fetch("/flooded", { method: "POST" });
}
document.getElementById("out").addEventListener("click", function (e) {
  if (!e.isTrusted) return;
  fetch("/clicked", { method: "POST" });
  setTimeout(flood, 300);
});
setTimeout(function () {
  window.$crisp = { push: function (cmd) {
    fetch("/record", { method: "POST", headers: { "Content-Type": "text/plain" }, body: JSON.stringify(cmd) })
      .then(function () { if (!pushed) { pushed = true; flood(); } });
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
    nav.resize(window.size()); // the pages, and so the chat a click must hit, fill the window
    window.show();
    SettingsPageState *settings = make(false);
    runTask(settings->openSupport(home));
    auto *page = qobject_cast<CrispChatPage *>(nav.top());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->webView(), nullptr) << "the web view module did not load";
    page->resize(400, 650);
    EXPECT_TRUE(page->showsProgress());

    waitUntil([&] { return chat.count("POST", "/record") > 0; });
    const auto embed = chat.requests("GET", "/chat/embed/");
    ASSERT_FALSE(embed.empty());
    EXPECT_NE(embed[0].query.find("user_email=ann%2Bvip%40example.com"), std::string::npos) << embed[0].query;
    const nlohmann::json pushed = nlohmann::json::parse(chat.requests("POST", "/record")[0].body);
    ASSERT_EQ(pushed[0], "set");
    ASSERT_EQ(pushed[1], "session:data");
    EXPECT_EQ(pushed[2][0][0], nlohmann::json::array({"plan", kHostileName.toStdString()}));
    EXPECT_EQ(pushed[2][0][2], nlohmann::json::array({"remain", "1024.00 MB"}));
    EXPECT_FALSE(page->showsProgress());

    // What the page's scripts started on their own opened nothing (no action of the
    // user's has come: nothing can be handed to the browser).
    waitUntil([&] { return chat.count("POST", "/flooded") > 0; });
    SteppedClock::settle();
    EXPECT_EQ(opened, QStringList());

    // The user's click on the link to another site opens it in the browser, once; the
    // scripts' tries after it open nothing more. The view stays on the chat.
    QWidget *input = nullptr;
    for (QWidget *w : QApplication::allWidgets())
        if (w->inherits("QWebEngineView")) input = w->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
    waitUntil([&] { return chat.count("POST", "/clicked") > 0; });
    waitUntil([&] { return chat.count("POST", "/flooded") > 1 && !opened.isEmpty(); });
    SteppedClock::settle();
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://help.example.org/faq?from=chat")});
    EXPECT_TRUE(page->state()->isChatOrigin(page->webView()->url()));
    EXPECT_EQ(chat.requests("GET", "/chat/embed/").size(), 1u);

    // The session's cookie goes with the session.
    page->webView()->load(page->url());
    waitUntil([&] { return chat.requests("GET", "/chat/embed/").size() >= 2; });
    auto cookieOf = [&](size_t i) {
        const auto loads = chat.requests("GET", "/chat/embed/");
        for (const auto &[name, value] : loads[i].headers)
            if (name == "Cookie" || name == "cookie") return value;
        return std::string();
    };
    EXPECT_EQ(cookieOf(1), "seen=1");
    // Each finished load hands the data over again.
    waitUntil([&] { return chat.count("POST", "/record") >= 2; });
    runTask(CrispHelper::reset());
    // The engine forgets the cookies on a thread of its own, maybe after the next load
    // has gone out: the page, which sets no cookie now, is loaded again until a load
    // goes without one.
    chat.on("GET", "/chat/embed/", Answer::text("<!doctype html><html><body>chat</body></html>", 200, "text/html"));
    size_t loads = chat.requests("GET", "/chat/embed/").size();
    page->webView()->load(page->url());
    waitUntil([&] {
        const size_t now = chat.requests("GET", "/chat/embed/").size();
        if (now == loads) return false;
        loads = now;
        if (cookieOf(now - 1).empty()) return true;
        page->webView()->load(page->url());
        return false;
    });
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
        CrispChatPage page(QStringLiteral("site-1"), nullptr, browser);
        ASSERT_NE(page.webView(), nullptr);
        page.resize(400, 700);
        page.show();
        waitUntil([&] { return !page.state()->loading(); });
        // The page has drawn its header.
        waitUntil([&] { return pixelsOf(onScreen(page), qRgb(0x19, 0x72, 0xf5)) > 400 * 20; });
        const QString dir = render::outDir(env.path() + QStringLiteral("/screens"));
        EXPECT_TRUE(onScreen(page).save(dir + (dark ? QStringLiteral("/support_chat_dark.png") : QStringLiteral("/support_chat_light.png"))));
    }
    render::resetTheme();
}

// Why the module did not load names its file on one line, whatever its folder is called.
TEST(ChatWebViewModule, AFailedLoadNamesTheFileOnOneLine) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/web\nview");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A library without the factory: a copy of one this process has loaded.
    QString library;
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (line.contains("/libz.so")) library = QString::fromUtf8(line.mid(line.indexOf('/')));
    ASSERT_FALSE(library.isEmpty());
    ASSERT_TRUE(QFile::copy(library, folder + QStringLiteral("/plain.so")));
    for (const char *file : {"/missing.so", "/plain.so"}) {
        LogBuffer::instance().clear();
        EXPECT_FALSE(ChatWebView::_moduleLoads(folder + QLatin1String(file)));
        ASSERT_EQ(LogBuffer::instance().entries().size(), 1u) << file;
        const QString line = LogBuffer::instance().entries().front().message;
        EXPECT_TRUE(line.contains(QStringLiteral("[Chat] web view"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("web\\nview"))) << line.toStdString();
        EXPECT_FALSE(line.contains(u'\n')) << line.toStdString();
    }
}

// The first chat of the process: nothing of the web engine and no graphics context
// before it; what the chat's page draws reaches the screen, in the window that was
// already there. Offscreen the engine draws in
// software; on X (below) through the context the chat makes.
TEST_F(ChatPageTest, DrawsItsPageOnTheScreen) {
    if (!loaded("libQelmWebView")) {
        EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
        EXPECT_FALSE(loaded("libQt6WebEngineCore"));
    }
    const QRgb red = qRgb(0xe0, 0x20, 0x1c);
    chat.on("GET", "/chat/embed/",
            Answer::text("<!doctype html><html><body style=\"margin:0;background:#e0201c\"></body></html>", 200, "text/html"));
    // The chat opens in a window already on screen, as it does from the settings tab.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QWidget);
    window.resize(400, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WId native = window.winId();
    const QWindow *handle = window.windowHandle();
    auto *page = new CrispChatPage(QStringLiteral("site-1"), nullptr, browser);
    QLayoutItem *placeholder = layout->takeAt(0);
    delete placeholder->widget();
    delete placeholder;
    layout->addWidget(page);
    ASSERT_NE(page->webView(), nullptr) << "the web view module did not load";
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    waitUntil([&] { return !page->state()->loading(); });
    // The page fills the view below the page's bar: most of the window is its colour.
    int shown = 0;
    waitUntil([&] {
            shown = pixelsOf(onScreen(window), red);
            return shown > 400 * 700 / 2;
        });
    // The window stayed the one the desktop put on screen: not made again for the chat.
    EXPECT_EQ(window.winId(), native);
    EXPECT_EQ(window.windowHandle(), handle);
}

TEST(ChatOnX, DrawsItsPageOnARealDisplay) {
    if (const QString why = XServer::missing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    // This program again, on the X server, for the test above alone. In the sanitizer
    // build: the X server's GL driver is unloaded when the child ends, so what it keeps
    // shows as a leak without frames; the leak check of the chat's code runs in the
    // offscreen test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    const XServer::ChildRun run = x.runTestOnIt(QStringLiteral("ChatPageTest.DrawsItsPageOnTheScreen"), env);
    EXPECT_TRUE(run.passed) << run.output;
}
