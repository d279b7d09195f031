// GNOME-family desktops: the org.gnome.system.proxy keys through gsettings. Values are
// kept in the tool's own notation ('text', numbers), which it takes back unchanged.

#include "platform/os/system_proxy_backends.h"

namespace platform::proxy_backends {

namespace {

const QString kGsettings = QStringLiteral("gsettings");
const QString kBase = QStringLiteral("org.gnome.system.proxy");

QString schemaOf(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Web: return kBase + QStringLiteral(".http");
    case ProxyKind::SecureWeb: return kBase + QStringLiteral(".https");
    case ProxyKind::Socks: return kBase + QStringLiteral(".socks");
    }
    return {};
}

// 'text' as gsettings prints a string, with its quotes and escapes removed.
QString unquote(const QString &printed) {
    QString v = printed.trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('\'') || v.front() == QLatin1Char('"')) && v.back() == v.front()) {
        v = v.mid(1, v.size() - 2);
        v.replace(QStringLiteral("\\'"), QStringLiteral("'"));
        v.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    }
    return v;
}

// A number as gsettings prints it ("8080", or with a type word such as "uint32 8080").
int numberOf(const QString &printed) { return printed.trimmed().section(QLatin1Char(' '), -1).toInt(); }

// A saved value (under `schema`, or at the top when it is empty); "" when absent.
QString savedText(const nlohmann::json &saved, const QString &schema, const char *key) {
    const nlohmann::json *at = &saved;
    if (!schema.isEmpty()) {
        const auto it = saved.find(schema.toStdString());
        if (it == saved.end() || !it->is_object()) return {};
        at = &*it;
    }
    const auto value = at->find(key);
    return value != at->end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

QCoro::Task<QString> get(QString schema, QString key) {
    const QStringList args = words(QStringLiteral("get"), schema, key);
    const QString out = co_await toolOutput(kGsettings, args);
    co_return out.trimmed();
}

QCoro::Task<void> put(QString schema, QString key, QString value) {
    const QStringList args = words(QStringLiteral("set"), schema, key, value);
    co_await runTool(kGsettings, args);
}

// The settings from the printed mode and the printed host and port of each kind.
Snapshot snapshotOf(const QString &mode, const QStringList &hosts, const QStringList &ports) {
    ServiceSettings state;
    state.saved["mode"] = mode.toStdString();
    const bool manual = unquote(mode) == QLatin1String("manual");
    for (int i = 0; i < hosts.size(); ++i) {
        const QString schema = schemaOf(kAllKinds[i]);
        state.saved[schema.toStdString()] = {{"host", hosts[i].toStdString()}, {"port", ports[i].toStdString()}};
        state.endpoints.push_back({manual && !unquote(hosts[i]).isEmpty(), unquote(hosts[i]), numberOf(ports[i])});
    }
    Snapshot snapshot;
    snapshot.emplace_back(QString(), std::move(state));
    return snapshot;
}

class Gnome final : public Backend {
public:
    QCoro::Task<Snapshot> read() override {
        requireTool(kGsettings);
        const QString mode = co_await get(kBase, QStringLiteral("mode"));
        QStringList hosts;
        QStringList ports;
        for (ProxyKind kind : kAllKinds) {
            const QString schema = schemaOf(kind);
            hosts << co_await get(schema, QStringLiteral("host"));
            ports << co_await get(schema, QStringLiteral("port"));
        }
        co_return snapshotOf(mode, hosts, ports);
    }

    QCoro::Task<void> set(ProxyKind kind, QString host, int port) override {
        requireTool(kGsettings);
        const QString schema = schemaOf(kind);
        co_await put(schema, QStringLiteral("host"), QStringLiteral("'") + host + QStringLiteral("'"));
        co_await put(schema, QStringLiteral("port"), QString::number(port));
        co_await put(kBase, QStringLiteral("mode"), QStringLiteral("'manual'"));
    }

    QCoro::Task<void> restore(QString, nlohmann::json saved) override {
        requireTool(kGsettings);
        // The addresses first, the mode last, so that no moment points at a half.
        for (ProxyKind kind : kAllKinds) {
            const QString schema = schemaOf(kind);
            const QString host = savedText(saved, schema, "host");
            if (!host.isEmpty()) co_await put(schema, QStringLiteral("host"), host);
            const QString port = savedText(saved, schema, "port");
            if (!port.isEmpty()) co_await put(schema, QStringLiteral("port"), port);
        }
        QString mode = savedText(saved, QString(), "mode");
        if (mode.isEmpty()) mode = QStringLiteral("'none'");
        co_await put(kBase, QStringLiteral("mode"), mode);
    }

    QCoro::Task<void> disable(QString) override {
        requireTool(kGsettings);
        co_await put(kBase, QStringLiteral("mode"), QStringLiteral("'none'"));
    }
};

} // namespace

std::unique_ptr<Backend> gnomeBackend() { return std::make_unique<Gnome>(); }

} // namespace platform::proxy_backends
