#pragma once
// The gift-card sheet: a code field and a redeem button. A redeemed card closes the
// sheet, runs the caller's callback (the settings tab reloads the account) and shows
// what the card granted.

#include "components/bottom_sheet.h"

#include <functional>

class IosStyleInput;
class RedeemSheetState;
class SpinnerButton;

class RedeemSheet : public BottomSheetWrapper {
    Q_OBJECT
public:
    explicit RedeemSheet(std::function<void()> onRedeemed, QWidget *parent = nullptr);

    RedeemSheetState *state() const { return m_state; }
    IosStyleInput *codeField() const { return m_code; }
    SpinnerButton *submitButton() const { return m_submit; }

private:
    void refresh();

    RedeemSheetState *m_state;
    IosStyleInput *m_code;
    SpinnerButton *m_submit;
};

// Opens the sheet over `context` and returns at once; the sheet it opened.
RedeemSheet *showRedeemSheet(QWidget *context, std::function<void()> onRedeemed);
