#pragma once
// The first frame of a program on a real X server, as the server sees it: the benchmark
// runs its own Xvfb (no window manager), and watches through the X DAMAGE extension every
// window created on it. A program's first frame is over once the pixels of its window
// have settled: the last change to the window's contents before a quiet spell, counted
// from the program's start. That includes what the offscreen platform never shows: the
// connection to the server, the window's creation and mapping, and the upload of the
// painted pixels.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace bench {

// An Xvfb of the benchmark's own on the first free display from :90 up.
class Xvfb {
public:
    bool start() {
        for (int n = 90; n < 140; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_display = QStringLiteral(":%1").arg(n);
            m_server.setProgram(QStringLiteral("Xvfb"));
            // -noreset: the server keeps going as the programs come and go, instead of
            // resetting (and refusing clients for a moment) whenever the last one leaves.
            m_server.setArguments({m_display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                                   QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
            m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_server.setStandardOutputFile(QProcess::nullDevice());
            m_server.start();
            if (!m_server.waitForStarted(5000)) return false;
            QElapsedTimer watch;
            watch.start();
            while (watch.elapsed() < 10000 && m_server.state() == QProcess::Running) {
                if (xcb_connection_t *c = xcb_connect(qPrintable(m_display), nullptr); c && !xcb_connection_has_error(c)) {
                    xcb_disconnect(c);
                    return true;
                } else if (c) {
                    xcb_disconnect(c);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m_server.kill();
            m_server.waitForFinished(2000);
        }
        return false;
    }
    ~Xvfb() {
        if (m_server.state() == QProcess::NotRunning) return;
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) m_server.kill();
        m_server.waitForFinished(2000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// Watches the windows made on a display from the moment it is opened.
class FrameWatch {
public:
    // Opens the display and starts listening for new windows; false without DAMAGE.
    bool open(const QString &display) {
        // A display busy with the last program's end may refuse for a moment.
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_c = xcb_connect(qPrintable(display), nullptr);
            if (m_c && !xcb_connection_has_error(m_c)) break;
            if (m_c) xcb_disconnect(m_c);
            m_c = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!m_c) return false;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!ext || !ext->present) return false;
        m_damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        return true;
    }
    ~FrameWatch() {
        if (m_c) xcb_disconnect(m_c);
    }

    // Runs until the pixels of a mapped window have not changed for `quietMs` (or until
    // `limitMs` from `start`, or the process ends): the milliseconds from `start` to the
    // last change, or -1.
    qint64 settled(const QElapsedTimer &start, const QProcess &process, int quietMs = 150, int limitMs = 30000) {
        qint64 lastChange = -1;
        bool mapped = false;
        while (start.elapsed() < limitMs) {
            const qint64 now = start.elapsed();
            if (mapped && lastChange >= 0 && now - lastChange >= quietMs) return lastChange;
            if (process.state() == QProcess::NotRunning) return -1;
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&fd, 1, 10);
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                const uint8_t type = e->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto *ev = reinterpret_cast<xcb_create_notify_event_t *>(e);
                    if (ev->parent == m_root) {
                        const xcb_damage_damage_t damage = xcb_generate_id(m_c);
                        xcb_damage_create(m_c, damage, ev->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                        m_damages[ev->window] = damage;
                    }
                } else if (type == XCB_MAP_NOTIFY) {
                    const auto *ev = reinterpret_cast<xcb_map_notify_event_t *>(e);
                    if (m_damages.count(ev->window)) mapped = true;
                    if (m_trace) std::fprintf(stderr, "  map %u at %lld\n", ev->window, static_cast<long long>(start.elapsed()));
                } else if (type == m_damageEvent) {
                    const auto *ev = reinterpret_cast<xcb_damage_notify_event_t *>(e);
                    // Each report is taken back, so the next change reports again.
                    xcb_damage_subtract(m_c, ev->damage, XCB_NONE, XCB_NONE);
                    if (mapped) lastChange = start.elapsed();
                    if (m_trace)
                        std::fprintf(stderr, "  damage %u at %lld\n", ev->drawable, static_cast<long long>(start.elapsed()));
                } else if (type == XCB_DESTROY_NOTIFY) {
                    const auto *ev = reinterpret_cast<xcb_destroy_notify_event_t *>(e);
                    m_damages.erase(ev->window);
                }
                free(e);
            }
            xcb_flush(m_c);
        }
        return -1;
    }

private:
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    std::map<xcb_window_t, xcb_damage_damage_t> m_damages;
    // QELM_BENCH_TRACE: every mapping and change, as it comes.
    const bool m_trace = qEnvironmentVariableIsSet("QELM_BENCH_TRACE");
};

} // namespace bench
