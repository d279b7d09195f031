// The change-password sheet: what counts as empty, what is sent (the passwords exactly
// as typed), what a refusal shows, and a sheet closed while its request runs.
#include "account_fixture.h"

#include "components/bottom_sheet.h"
#include "screens/dash/settings/account/change_password_state.h"
#include "screens/dash/settings/account/password_field.h"
#include "screens/dash/settings/settings_dialogs.h"
#include "screens/dash/settings/settings_entries.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

const std::string kChangePasswordPath = "/api/v1/user/changePassword";

// Drives the change-password flow at two levels: submit() works on a bare ChangePasswordState and
// collects its toasts in `toasts`, while openSheet() goes through the real sheet, whose toasts
// reach the window's recorder `shown`.
class ChangePasswordTest : public AccountTest {
protected:
    // Each call replaces the state with a fresh one, so no field carries over between cases.
    // `changed` is not reset, so a check after several calls covers them all.
    void submit(const QString &oldPw, const QString &newPw, const QString &confirm) {
        state = std::make_unique<ChangePasswordState>();
        toasts.watch(state.get());
        QObject::connect(state.get(), &ChangePasswordState::passwordChanged, state.get(), [this] { ++changed; });
        state->setOldPassword(oldPw);
        state->setNewPassword(newPw);
        state->setConfirmation(confirm);
        runTask(state->submit());
    }
    // Opens the sheet from the settings entry and types into its three fields.
    BottomSheetWrapper *openSheet(const QString &oldPw, const QString &newPw, const QString &confirm) {
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and the caller has to test the returned pointer for null.
        EXPECT_TRUE(SettingsEntries::open(SettingsEntry::changePassword, window.get(), nullptr));
        auto *sheet = topSheet<BottomSheetWrapper>();
        if (!sheet) return nullptr;
        // The fields are found by object name, so these three names have to stay in step with the
        // sheet.
        sheet->findChild<PasswordField *>(QStringLiteral("oldPassword"))->lineEdit()->setText(oldPw);
        sheet->findChild<PasswordField *>(QStringLiteral("newPassword"))->lineEdit()->setText(newPw);
        sheet->findChild<PasswordField *>(QStringLiteral("confirmPassword"))->lineEdit()->setText(confirm);
        return sheet;
    }
    static QPushButton *submitButton(BottomSheetWrapper *sheet) {
        return sheet->findChild<QPushButton *>(QStringLiteral("changePasswordSubmit"));
    }

    std::unique_ptr<ChangePasswordState> state;
    ToastLog toasts;
    int changed = 0;
};

TEST_F(ChangePasswordTest, BlankOrMismatchedFieldsSendNothing) {
    struct Case {
        QString oldPw, newPw, confirm;
        const char *toast;
    };
    // An empty confirmation counts as a mismatch and not as an unfilled field: "old", "new" and ""
    // expect settings.password_mismatch.
    const Case cases[] = {
        {QString(), QStringLiteral("new"), QStringLiteral("new"), "settings.fill_password"},
        {QStringLiteral("  \t"), QStringLiteral("new"), QStringLiteral("new"), "settings.fill_password"},
        {QStringLiteral("old"), QStringLiteral("   "), QStringLiteral("   "), "settings.fill_password"},
        // Emptiness is tested before the match.
        {QString(), QStringLiteral("new"), QStringLiteral("other"), "settings.fill_password"},
        {QStringLiteral("old"), QStringLiteral("new"), QString(), "settings.password_mismatch"},
        {QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("newer"), "settings.password_mismatch"},
        // Blanks are part of the password, so a confirmation without them differs.
        {QStringLiteral("old"), QStringLiteral(" new "), QStringLiteral("new"), "settings.password_mismatch"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so the size of 1 below means exactly one toast for this submit.
        toasts = {};
        submit(c.oldPw, c.newPw, c.confirm);
        ASSERT_EQ(toasts.size(), 1u) << c.oldPw.toStdString() << "|" << c.newPw.toStdString();
        EXPECT_TRUE(toasts.has(ToastKind::error, tr(c.toast))) << c.oldPw.toStdString() << "|" << c.newPw.toStdString();
        EXPECT_FALSE(state->submitting());
    }
    // Checked after the loop, so one request or one success in any of the cases fails the test.
    EXPECT_EQ(panel.count(), 0u);
    EXPECT_EQ(changed, 0);
}

TEST_F(ChangePasswordTest, PasswordsWithBlanksAreSentExactlyAsTyped) {
    panel.on("POST", kChangePasswordPath, Answer::data(true));
    submit(QStringLiteral("  old pw"), QStringLiteral(" new pw  "), QStringLiteral(" new pw  "));
    // The whole body is compared, so trimmed blanks would fail here, and so would a confirmation
    // sent along as a third member.
    EXPECT_EQ(bodyOf("user/changePassword"),
              (nlohmann::json{{"old_password", "  old pw"}, {"new_password", " new pw  "}}));
    EXPECT_EQ(changed, 1);
    // The state announces success through passwordChanged alone. The success toast is expected on
    // the window, in the test that uses the sheet.
    EXPECT_EQ(toasts.size(), 0u);
}

TEST_F(ChangePasswordTest, RefusalShowsThePanelsMessageKeepsTheFieldsAndLogsNoPassword) {
    // A refusal that carries a message shows that message; one with an empty object falls back to
    // the translated settings.change_failed.
    const std::pair<Answer, QString> cases[] = {
        {Answer::json({{"message", "旧密码有误"}}, 400), QStringLiteral("旧密码有误")},
        {Answer::json(nlohmann::json::object(), 500), tr("settings.change_failed")},
    };
    for (const auto &[answer, text] : cases) {
        panel.on("POST", kChangePasswordPath, answer);
        toasts = {};
        submit(QStringLiteral("old-secret"), QStringLiteral("new-secret"), QStringLiteral("new-secret"));
        EXPECT_TRUE(toasts.has(ToastKind::error, text)) << text.toStdString();
        EXPECT_FALSE(state->submitting());
        // The typed password survives the refusal, so the user can correct one field and submit
        // again.
        EXPECT_EQ(state->newPassword(), QStringLiteral("new-secret"));
        EXPECT_EQ(changed, 0);
    }
    // Both refusals have run by now, so the log is searched for what either of them may have
    // written.
    EXPECT_FALSE(allLog().contains(QStringLiteral("old-secret")));
    EXPECT_FALSE(allLog().contains(QStringLiteral("new-secret")));
}

TEST_F(ChangePasswordTest, SheetSendsTypedTextsClosesAndShowsSuccess) {
    // The delay keeps the request in flight long enough to see the button disabled and to click it
    // a second time.
    panel.on("POST", kChangePasswordPath, Answer::data(true).after(100ms));
    BottomSheetWrapper *sheet = openSheet(QStringLiteral(" a b "), QStringLiteral(" c "), QStringLiteral(" c "));
    ASSERT_NE(sheet, nullptr);
    QPointer<BottomSheetWrapper> alive(sheet);
    QPushButton *button = submitButton(sheet);
    EXPECT_EQ(button->text(), tr("settings.confirm_change"));
    button->click();
    // No event loop has run since the click, so the button has to be disabled within the click
    // itself; a later change would leave room for a second submit.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), tr("settings.submitting"));
    button->click(); // disabled: nothing more is sent
    // The toast and the sheet's deletion are awaited one after the other, but either may come
    // first.
    waitUntil([&] { return shown->wasShown(ToastKind::success, tr("settings.password_changed")); });
    waitUntil([&] { return alive.isNull(); });
    // A single post shows that the second click sent nothing.
    EXPECT_EQ(posts("user/changePassword"), 1u);
    EXPECT_EQ(bodyOf("user/changePassword"), (nlohmann::json{{"old_password", " a b "}, {"new_password", " c "}}));

    // A new opening starts empty.
    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::changePassword, window.get(), nullptr));
    auto *again = topSheet<BottomSheetWrapper>();
    ASSERT_NE(again, nullptr);
    for (auto *field : again->findChildren<PasswordField *>()) {
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(field->obscured());
    }
}

TEST_F(ChangePasswordTest, SheetClosedWhileTheRequestRunsShowsNothingWhenTheAnswerComes) {
    // A success and a refusal both arrive after the sheet has gone, since each would otherwise
    // have a toast to show.
    for (const Answer &answer : {Answer::data(true).after(100ms), Answer::json({{"message", "no"}}, 400).after(100ms)}) {
        panel.on("POST", kChangePasswordPath, answer);
        auto *state = new ChangePasswordState;
        BottomSheetWrapper *sheet = buildChangePasswordSheet(state);
        QPointer<BottomSheetWrapper> alive(sheet);
        auto open = showAppBottomSheet(window.get(), sheet);
        state->setOldPassword(QStringLiteral("old"));
        state->setNewPassword(QStringLiteral("new"));
        state->setConfirmation(QStringLiteral("new"));
        // A QCoro task starts running when it is called, so the submit is already under way when
        // the sheet closes. The task is kept to be finished further down.
        QCoro::Task<void> submitting = state->submit();
        closeSheet(sheet);
        // Closed from outside any event handler: its deferred deletion runs here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The sheet has to be gone before the answer is awaited; otherwise the rest would not
        // exercise a late answer.
        ASSERT_TRUE(alive.isNull());
        // The submit ends once the answer is in; the gone sheet shows nothing for it.
        runTask(std::move(submitting));
        // This is the window's recorder; `toasts` does not watch the state made in this test.
        EXPECT_TRUE(shown->shown.empty());
        // A finished sheet may still be listed, so it is enough that topSheet() finds no
        // unfinished one.
        EXPECT_TRUE(platform::Sheet::openSheets().isEmpty() || topSheet() == nullptr);
    }
    // One post for each of the two rounds: closing the sheet neither holds back the request nor
    // repeats it.
    EXPECT_EQ(posts("user/changePassword"), 2u);
}

} // namespace
