/*
 * Turns quit events and termination signals into a single asynchronous exit request. A signal
 * handler only writes a byte to a socket pair, whose notifier wakes the event loop and calls
 * onSignal(); quit events are caught by eventFilter(). Both end in requestExit(), where m_pending
 * admits one request at a time. install() needs an existing application object.
 */
#include "quit_requests.h"

#include "platform/app_lifecycle.h"
#include "platform/async.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onUnixSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the notifier does the rest on the main thread.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}

} // namespace

QuitRequests::QuitRequests(QObject *parent) : QObject(parent) {}

QuitRequests::~QuitRequests() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void QuitRequests::install(bool watchSignals) {
    QCoreApplication::instance()->installEventFilter(this);
    // The pair belongs to the process, so only the first successful signal set-up counts; later
    // calls add just the event filter.
    if (!watchSignals || g_signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitRequests::onSignal);
    struct sigaction action {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Last, because a signal may arrive at once and needs the pair to write to.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void QuitRequests::onSignal() {
    char buffer[16];
    // Reads up to 16 waiting bytes, so a burst of signals makes one request.
    [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[1], buffer, sizeof buffer);
    requestExit();
}

bool QuitRequests::eventFilter(QObject *watched, QEvent *event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        // The loop ends when App's listeners have agreed, not now.
        event->ignore();
        requestExit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool QuitRequests::requestExit() {
    ++m_requests;
    if (m_pending) return false;
    m_pending = true;
    QPointer<QuitRequests> self(this);
    // The pointer is passed as a parameter, not captured: the lambda object dies with this
    // statement, while parameters live on in the coroutine.
    platform::spawn(
        [](QPointer<QuitRequests> self) -> QCoro::Task<void> {
            try {
                co_await platform::exitApplication(0);
            } catch (...) {
            }
            // Still running: a listener cancelled; a later request asks again.
            if (self) self->m_pending = false;
        }(self),
        QStringLiteral("exit request"));
    return true;
}
