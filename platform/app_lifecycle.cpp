/*
 * Listeners enlist themselves in one process-wide list for as long as they live, and an exit
 * request asks them one at a time in the order of their construction. The first cancel ends the
 * round, so listeners after it are not asked; only a round without a cancel quits the event loop.
 */
#include "platform/app_lifecycle.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace platform {

namespace {
std::vector<AppExitListener *> &listeners() {
    static std::vector<AppExitListener *> l;
    return l;
}
} // namespace

AppExitListener::AppExitListener(Handler onExitRequested, QObject *parent)
    : QObject(parent), m_handler(std::move(onExitRequested)) {
    listeners().push_back(this);
}

AppExitListener::~AppExitListener() {
    auto &l = listeners();
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

QCoro::Task<AppExitResponse> AppExitListener::request() {
    if (!m_handler) co_return AppExitResponse::exit;
    co_return co_await m_handler();
}

QCoro::Task<AppExitResponse> requestAppExit() {
    // Listeners may come and go while a handler is awaited: the round walks its own list of
    // guarded pointers, skips those destroyed meanwhile and leaves newcomers out.
    std::vector<QPointer<AppExitListener>> asked;
    for (auto *l : listeners()) asked.emplace_back(l);
    for (auto &l : asked) {
        if (!l) continue;
        const AppExitResponse response = co_await l->request();
        if (response == AppExitResponse::cancel) co_return AppExitResponse::cancel;
    }
    co_return AppExitResponse::exit;
}

QCoro::Task<void> exitApplication(int code) {
    // The answer is taken into a local first: g++ 12 mishandles a co_await inside the
    // condition here.
    const AppExitResponse response = co_await requestAppExit();
    if (response == AppExitResponse::exit) QCoreApplication::exit(code);
    co_return;
}

} // namespace platform
