/*
 * Runs a private Xvfb display, with a window manager on it if asked, and answers questions about
 * its windows over one xcb connection. start() must succeed first, since it sets the display name
 * that the window manager and the child test run are given, and the connection that the questions
 * use. Each question has a time limit and reads a missing reply as "no" or "not found", so a
 * grabbed server delays a caller but does not block it.
 */
#include "support/x_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>

#include <cstdlib>
#include <functional>

namespace {

// Asks the process to end and kills it if it has not done so within three seconds, so a stuck
// program holds up the teardown for about five seconds at most. A null or already finished process
// is left alone.
void stop(std::unique_ptr<QProcess> &p) {
    if (!p || p->state() == QProcess::NotRunning) return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(2000);
    }
}

// Waits (without an event loop) until `done` holds.
void waitFor(const std::function<bool()> &done) {
    while (!done()) QThread::msleep(20);
}

// The reply to request `sequence`, or null once `deadline` has passed: a client that
// grabs the server (twm placing a window by hand) holds every other client's requests,
// and a question must not wait for it for ever.
template<typename Reply>
Reply *replyBefore(xcb_connection_t *c, unsigned int sequence, const QElapsedTimer &watch, int deadlineMs) {
    // xcb buffers requests, and polling for a reply does not send them, so without the flush the
    // loop could wait for an answer to a question still unsent.
    xcb_flush(c);
    for (;;) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        // True also when the server answered with an error; `reply` is then null, so callers see a
        // failed request and a late one alike. A reply that is returned belongs to the caller, who
        // frees it.
        if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
            free(error);
            return static_cast<Reply *>(reply);
        }
        const qint64 left = deadlineMs - watch.elapsed();
        if (left <= 0 || xcb_connection_has_error(c)) return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        // Sleeps until data arrives, for at most 50 ms and never past the deadline: with a limit
        // of 2000 and 1980 ms gone, it waits 20 ms.
        poll(&fd, 1, int(std::min<qint64>(left, 50)));
    }
}

// One question and its time budget. The caller starts `watch` once, and all requests made through
// it share `limitMs`, so a search through many windows takes no longer than a single request may.
struct Question {
    xcb_connection_t *c;
    QElapsedTimer watch;
    int limitMs;
    bool late() const { return watch.elapsed() >= limitMs; }

    xcb_get_window_attributes_reply_t *attributes(xcb_window_t w) {
        return replyBefore<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, w).sequence, watch, limitMs);
    }
    QString name(xcb_window_t w) {
        // The length 256 counts four-byte units, so up to 1024 bytes of the title are read.
        auto *r = replyBefore<xcb_get_property_reply_t>(
            c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256).sequence, watch, limitMs);
        if (!r) return {};
        // The property value has no terminating zero, so its length is passed along.
        const QString text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        free(r);
        return text;
    }
    // Depth first below `w`, for a viewable window named `title`.
    std::optional<xcb_window_t> findViewable(xcb_window_t w, const QString &title) {
        auto *tree = replyBefore<xcb_query_tree_reply_t>(c, xcb_query_tree(c, w).sequence, watch, limitMs);
        if (!tree) return std::nullopt;
        std::optional<xcb_window_t> found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found && !late(); ++i) {
            xcb_get_window_attributes_reply_t *a = attributes(children[i]);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            // A window below an unmapped one is not viewable either, so the whole branch can be
            // skipped.
            if (!viewable) continue;
            // A window manager may put a program's window inside a frame of its own, so a child
            // with another name is searched in turn.
            if (name(children[i]) == title) found = children[i];
            else found = findViewable(children[i], title);
        }
        free(tree);
        return found;
    }
};

} // namespace

XServer::XServer() = default;

XServer::~XServer() {
    // The reverse of the starting order: the connection and the window manager are clients of the
    // server, so the server goes last.
    if (m_connection) xcb_disconnect(m_connection);
    stop(m_windowManager);
    stop(m_server);
}

// An empty result means that everything needed is installed; an empty `windowManager` asks about
// Xvfb alone.
QString XServer::missing(const QString &windowManager) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return QStringLiteral("Xvfb is not installed");
    if (!windowManager.isEmpty() && QStandardPaths::findExecutable(windowManager).isEmpty())
        return windowManager + QStringLiteral(" is not installed");
    return {};
}

XServer::ChildRun XServer::runTestOnIt(const QString &test, QProcessEnvironment environment) const {
    // Replaces any inherited value; the test program's main() falls back to offscreen only when
    // this variable is empty.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    ChildRun out;
    const bool finished = run.waitForFinished(180000);
    const QString output = QString::fromUtf8(run.readAll());
    // The exit code alone is not enough: a filter that matches no test, or a test that skips
    // itself, also exits with 0, but then the summary counts 0 tests as passed.
    out.passed = finished && run.exitCode() == 0 && output.contains(QStringLiteral("[  PASSED  ] 1 test"));
    // Keeps the end of the output, where gtest lists the failed tests.
    out.output = output.right(3000).toStdString();
    return out;
}

bool XServer::start() {
    // Xvfb picks a free display itself and names it once it accepts clients; it keeps its
    // state when its last client leaves (without -noreset it would reset then, and refuse
    // a client that comes meanwhile, such as the window manager after a probe).
    m_server = std::make_unique<QProcess>();
    m_server->setStandardErrorFile(QProcess::nullDevice());
    m_server->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server->waitForStarted(-1)) return false;
    QByteArray named;
    // The number may arrive in pieces, so reading goes on until the newline, or until the server
    // exits without naming a display. "99" and a newline become ":99" below.
    while (!named.contains('\n') && m_server->state() == QProcess::Running) {
        m_server->waitForReadyRead(100);
        named += m_server->readAllStandardOutput();
    }
    if (!named.contains('\n')) return false;
    m_display = QLatin1Char(':') + QString::fromLatin1(named.trimmed());
    // One connection for every question, made before any client can grab the server.
    m_connection = xcb_connect(qPrintable(m_display), nullptr);
    // xcb_connect returns a connection object even when it fails, so failure shows only here, and
    // the destructor still has to release the object.
    return !xcb_connection_has_error(m_connection);
}

bool XServer::startWindowManager(const QString &program) {
    m_windowManager = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_windowManager->setProcessEnvironment(env);
    m_windowManager->setStandardOutputFile(QProcess::nullDevice());
    m_windowManager->setStandardErrorFile(QProcess::nullDevice());
    m_windowManager->start(program, {});
    if (!m_windowManager->waitForStarted(-1)) return false;
    // A started process does not yet manage windows. The wait ends when it has taken over the root
    // window or has exited, and the line after tells the two apart.
    waitFor([this] { return m_windowManager->state() != QProcess::Running || windowManagerRunning(); });
    return m_windowManager->state() == QProcess::Running;
}

uint32_t XServer::root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

bool XServer::windowManagerRunning() const {
    if (!m_connection) return false;
    // Only one client may redirect the root's children: the window manager. The root's
    // event masks of all clients together tell whether one does.
    Question q{m_connection, {}, 2000};
    q.watch.start();
    xcb_get_window_attributes_reply_t *a = q.attributes(root());
    // No reply in time counts as not managed; startWindowManager() simply asks again.
    const bool managed = a && (a->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    free(a);
    return managed;
}

std::optional<QRect> XServer::viewableWindow(const QString &title) const {
    if (!m_connection) return std::nullopt;
    Question q{m_connection, {}, 2000};
    q.watch.start();
    const std::optional<xcb_window_t> w = q.findViewable(root(), title);
    if (!w) return std::nullopt;
    // The watch is not restarted: if the search took 1500 ms, about 500 ms are left for both of
    // these replies.
    auto *g = replyBefore<xcb_get_geometry_reply_t>(m_connection, xcb_get_geometry(m_connection, *w).sequence, q.watch, 2000);
    // A window's own position is relative to its parent, perhaps a frame, so its corner is
    // translated to the root: at (4, 20) inside a frame whose inner corner is at (100, 80), it
    // gives (104, 100).
    auto *t = replyBefore<xcb_translate_coordinates_reply_t>(
        m_connection, xcb_translate_coordinates(m_connection, *w, root(), 0, 0).sequence, q.watch, 2000);
    std::optional<QRect> rect;
    // The window can vanish between the search and these requests; a rectangle is given only when
    // both replies came.
    if (g && t) rect = QRect(t->dst_x, t->dst_y, g->width, g->height);
    free(g);
    free(t);
    return rect;
}
