// Renders the account pages offscreen in the light and dark themes: the change-password
// sheet, the signed-in devices, the ticket list and a conversation, and the traffic log.
// With QELM_SCREENS_DIR set the pictures are written there (docs/screens/ of the
// repository is made this way); otherwise to a temporary folder.
#include "account_fixture.h"
#include "support/label_fit.h"
#include "support/render_support.h"

#include "screens/dash/settings/account/password_field.h"
#include "screens/dash/settings/account/sessions_page.h"
#include "screens/dash/settings/account/sessions_state.h"
#include "screens/dash/settings/support/ticket_detail_page.h"
#include "screens/dash/settings/support/ticket_detail_state.h"
#include "screens/dash/settings/support/ticket_list_state.h"
#include "screens/dash/settings/support/ticket_page.h"
#include "screens/dash/settings/proxy/traffic_log_page.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLineEdit>

#include <functional>

namespace {

using nlohmann::json;

// Builds the time in the machine's local zone, so a page that formats it locally shows the same
// clock time wherever the test runs: at(7, 9, 30) reads as 7 March 2026, 09:30.
qint64 at(int day, int hour, int minute) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute)).toSecsSinceEpoch();
}

class AccountRender : public AccountTest {
protected:
    // The signed-in devices, tickets and traffic of the pictures.
    void serveAccountPages() {
        // The switch is the string "true", not a JSON boolean; the exact lowercase word is what
        // makes the ticket list offer its add button.
        useConfig({{"ua", "QelmClient"}, {"title", "QELM"}, {"backend_type", "V2Board"}, {"allow_create_ticket", "true"}});
        // The token's middle part names session s1, which is also a key of the session list served
        // below. That match makes s1 the current session and leaves s2 and s3 as the removable
        // ones.
        runTask(saveAuthToken(QStringLiteral("h.") +
                              QString::fromLatin1(QByteArray(R"({"session":"s1"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
                              QStringLiteral(".s")));
        panel.on("GET", "/api/v1/user/getActiveSession",
                 Answer::data({{"s1", {{"login_at", at(7, 9, 30)}, {"ip", "203.0.113.8"}, {"ua", "QelmClient/1.0.0 (Linux)"}}},
                               {"s2", {{"login_at", at(6, 21, 4)}, {"ip", "198.51.100.23"},
                                       {"ua", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15"}}},
                               {"s3", {{"login_at", at(2, 8, 15)}, {"ip", "192.0.2.77"}, {"ua", "Mozilla/5.0 (Linux; Android 14; Pixel 8)"}}}}));
        // One path serves two shapes: without an `id` parameter it answers the list, with one it
        // answers the conversation of ticket 3, whatever id was asked for.
        panel.onHandler("GET", "/api/v1/user/ticket/fetch", [](const fakepanel::Request &r) {
            if (r.param("id").empty())
                return Answer::data({{{"id", 3}, {"subject", "Nodes in Japan time out"}, {"status", 0}, {"reply_status", 1}, {"updated_at", at(7, 10, 2)}},
                                     {{"id", 2}, {"subject", "Invoice for February"}, {"status", 0}, {"reply_status", 0}, {"updated_at", at(5, 16, 40)}},
                                     {{"id", 1}, {"subject", "Cannot sign in on a second laptop"}, {"status", 1}, {"reply_status", 1}, {"updated_at", at(1, 11, 12)}}});
            return Answer::data({{"id", 3}, {"subject", "Nodes in Japan time out"}, {"status", 0},
                                 {"message", {{{"is_me", 1}, {"message", "Since this morning every Tokyo node times out in the latency test."}, {"updated_at", at(7, 9, 41)}},
                                              {{"is_me", 0}, {"message", "Thanks for the report. Please try again now: we restarted the Tokyo relays."}, {"updated_at", at(7, 9, 58)}},
                                              {{"is_me", 1}, {"message", "Works again, thank you!"}, {"updated_at", at(7, 10, 2)}}}}});
        });
        // The amounts are bytes chosen to reach different units: 52428800 is 50 MiB, 1288490188
        // about 1.2 GiB, 1536 is 1.5 KiB, and one is zero. The rate comes both as a string and as
        // a number, so the page has to read either.
        panel.on("GET", "/api/v1/user/stat/getTrafficLog",
                 Answer::data({{{"u", 52428800}, {"d", 1288490188}, {"server_rate", "1"}, {"record_at", at(7, 0, 0)}},
                               {{"u", 10485760}, {"d", 734003200}, {"server_rate", 0.5}, {"record_at", at(6, 0, 0)}},
                               {{"u", 1536}, {"d", 0}, {"server_rate", "2"}, {"record_at", at(5, 0, 0)}}}));
    }
    void eachPage(const std::function<void(const QString &)> &shown);
    // The theme is reset before the base class tears down, so a dark run does not carry over into
    // the next test.
    void TearDown() override {
        render::resetTheme();
        AccountTest::TearDown();
    }
    // Grabs the whole window and writes it under the page's name plus a theme suffix, such as
    // sessions_dark.png. The suffix keeps the second theme from overwriting the first one's
    // pictures.
    void save(const QString &name, bool dark) {
        // A layout request can raise another one a level up: let them all settle.
        for (int i = 0; i < 8; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
        const QImage image = window->grab().toImage();
        // A failed ASSERT returns from this function only; the caller goes on to the next page.
        ASSERT_FALSE(image.isNull());
        const QString dir = render::outDir(env.path() + QStringLiteral("/screens"));
        EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
    }
    // Back to the navigator's home page.
    void popAll() {
        while (nav->depth() > 1) nav->pop();
        // Objects released with deleteLater are destroyed here and now, so that pages already left
        // do not linger while the next ones are built and searched.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};


// The pages with their data: each shown in turn, `shown` called with its name.
void AccountRender::eachPage(const std::function<void(const QString &)> &shown) {
    // The sheet is opened through the settings entry, as a user would reach it. A failed ASSERT
    // here or below ends this walk through the pages, not the calling test.
    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::changePassword, nav->top(), nullptr));
    // The fields are addressed by position afterwards: index 0 takes the old password and index 1
    // the new one, while the third stays empty. A change in their order in the sheet would change
    // the picture.
    const auto fields = topSheet()->findChildren<PasswordField *>();
    ASSERT_EQ(fields.size(), 3);
    fields[0]->lineEdit()->setText(QStringLiteral("old secret"));
    fields[1]->lineEdit()->setText(QStringLiteral("new secret"));
    // Only this field is toggled, so the picture shows it in the other visibility state than the
    // field above it.
    fields[1]->toggleObscured();
    shown(QStringLiteral("change_password"));
    // The sheet has to go before the pages are pushed, or it would still lie over them in the next
    // pictures.
    platform::Sheet::closeAll();

    auto *sessions = push(new SessionsPage);
    // Three sessions are served and the current one has no removable card, so two cards mean that
    // the list has arrived and been built.
    waitUntil([&] { return sessions->removableCards().size() == 2; });
    shown(QStringLiteral("sessions"));
    popAll();

    auto *tickets = push(new TicketPage);
    waitUntil([&] { return !tickets->state()->loading() && tickets->state()->rows().size() == 3; });
    shown(QStringLiteral("tickets"));
    // Pushed on top of the ticket list, which stays below it; the popAll() after the picture
    // removes both.
    auto *detail = push(new TicketDetailPage(3));
    waitUntil([&] { return detail->bubbleTexts().size() == 3; });
    shown(QStringLiteral("ticket_conversation"));
    popAll();

    auto *traffic = push(new TrafficLogPage);
    waitUntil([&] { return !traffic->state()->loading() && traffic->state()->rows().size() == 3; });
    shown(QStringLiteral("traffic_log"));
    popAll();
}

TEST_F(AccountRender, AccountPagesInBothThemes) {
    serveAccountPages();
    // The panel's answers are set once, but the pages are built anew for each theme, so none keeps
    // colours from the previous pass.
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        eachPage([&](const QString &name) { save(name, dark); });
    }
}

TEST_F(AccountRender, EveryLabelFitsTheWindowInEveryLanguage) {
    serveAccountPages();
    render::applyTheme(false);
    // The navigator is resized along with the window by hand, so that the pages are laid out at
    // the size the label check assumes.
    window->resize(fit::kWindowWidth, fit::kWindowHeight);
    nav->resize(window->size());
    // The whole walk is repeated for each language, so the texts are created after the switch. The
    // locale joins the page name in the check's label, which tells a failure in one language from
    // the same page in another.
    fit::inEveryLanguage([&](const QString &locale) {
        eachPage([&](const QString &name) {
            // Pending layout work must finish first, or the labels would be measured at sizes they
            // do not keep.
            fit::settle(window.get());
            EXPECT_TRUE(fit::fits(window.get(), locale + QLatin1Char(' ') + name));
        });
    });
}

} // namespace
