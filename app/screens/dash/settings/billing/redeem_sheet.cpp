/*
 * Lays out the gift-card sheet and ties it to its state. The button and the field's submit key
 * both hand the typed code to the state and start the redemption; the state's signals then drive
 * the button's look, the error toasts and the closing of the sheet.
 */
#include "screens/dash/settings/billing/redeem_sheet.h"

#include "components/ios_style_input.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/dash/settings/billing/redeem_sheet_state.h"
#include "services/toast.h"

#include <QLabel>
#include <QPointer>

RedeemSheet::RedeemSheet(std::function<void()> onRedeemed, QWidget *parent)
    : BottomSheetWrapper({}, true, parent), m_state(new RedeemSheetState(this)) {
    auto *title = new QLabel(translate(TR_KEY("redeem.title")));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size:20px; font-weight:700;"));
    addChild(title);
    auto *subtitle = new QLabel(translate(TR_KEY("redeem.subtitle")));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    subtitle->setProperty("muted", true);
    addChild(subtitle);
    m_code = new IosStyleInput(translate(TR_KEY("redeem.code_hint")), false, TextInputAction::done);
    addChild(m_code);
    m_submit = new SpinnerButton(translate(TR_KEY("redeem.submit")));
    addChild(m_submit);

    // The state does not follow the typing: it receives the field's text here, just before the
    // redemption reads it.
    const auto submit = [this] {
        m_state->setCode(m_code->text());
        platform::spawn(m_state->submit(), QStringLiteral("gift card"));
    };
    // The submit key does not pass through the button, so the running redemption is checked here
    // as well, before the state's code is overwritten.
    m_code->setOnSubmitted([this, submit](const QString &) {
        if (!m_state->submitting()) submit();
    });
    connect(m_submit, &QPushButton::clicked, this, submit);
    connect(m_state, &RedeemSheetState::changed, this, &RedeemSheet::refresh);
    connect(m_state, &RedeemSheetState::toastRequested, this, [this](ToastKind kind, const QString &text) { AppToast::show(this, kind, text); });
    connect(m_state, &RedeemSheetState::redeemed, this, [this, onRedeemed](const QString &message) {
        // The toast outlives the sheet: it goes to the window under it.
        QWidget *window = this->window();
        // The window was looked up before the sheet closes, while the sheet is surely still inside
        // it. The callback may be empty, hence the test before the call.
        closeSheet(this);
        if (onRedeemed) onRedeemed();
        AppToast::show(window, ToastKind::success, message);
    });
    refresh();
}

// Text and loading look both follow the one flag, so a failed redemption brings the button back to
// its first form.
void RedeemSheet::refresh() {
    m_submit->setText(translate(m_state->submitting() ? TR_KEY("redeem.submitting") : TR_KEY("redeem.submit")));
    m_submit->setLoading(m_state->submitting());
}

RedeemSheet *showRedeemSheet(QWidget *context, std::function<void()> onRedeemed) {
    auto *sheet = new RedeemSheet(std::move(onRedeemed));
    // The task that shows the sheet is left running on its own, so the caller gets the pointer
    // without waiting for the sheet to close.
    platform::spawn(showAppBottomSheet(context, sheet), QStringLiteral("gift card sheet"));
    return sheet;
}
