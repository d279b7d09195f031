#pragma once
// The application's exit request: listeners are asked (and awaited) before the
// application may exit. The host's quit path calls exitApplication().

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace platform {

enum class AppExitResponse { exit, cancel };

class AppExitListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<AppExitResponse>()>;
    explicit AppExitListener(Handler onExitRequested, QObject *parent = nullptr);
    ~AppExitListener() override;

    QCoro::Task<AppExitResponse> request();

private:
    Handler m_handler;
};

// Asks every listener in turn; exit when none cancels.
QCoro::Task<AppExitResponse> requestAppExit();

// Asks the listeners and, when they agree, quits the event loop with `code`.
QCoro::Task<void> exitApplication(int code = 0);

} // namespace platform
