#pragma once
// The gift-card sheet's fields and its one operation, without widgets: the code, the
// submitting flag, and the redemption in the panel's dialect with the text of what the
// card granted, or of why it was refused.

#include "models/gift_card.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

enum class ToastKind; // services/toast.h

class RedeemSheetState : public QObject {
    Q_OBJECT
public:
    explicit RedeemSheetState(QObject *parent = nullptr);

    const QString &code() const { return m_code; }
    void setCode(const QString &code) { m_code = code; }
    bool submitting() const { return m_submitting; }

    // Redeems the code (trimmed); an empty code is refused without a request, a second
    // call while one runs does nothing. Success emits `redeemed` with the text to show.
    QCoro::Task<void> submit();

    // What the card granted, as the success toast says it.
    static QString successMessage(const GiftCardRedemption &redemption);
    // Why the redemption failed: the panel's known refusals in the user's language,
    // else the panel's message or the network notice.
    static QString errorMessage(const std::exception_ptr &failure);
    // 10 -> "10", 12.5 -> "12.50".
    static QString formatYuan(double yuan);

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    void redeemed(const QString &message);

private:
    QString m_code;
    bool m_submitting = false;
};
