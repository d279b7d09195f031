// KDE Plasma: the "Proxy Settings" group of kioslaverc through kreadconfig/kwriteconfig
// (6 or 5, after the session's version), then running applications are told over D-Bus
// to read it again, as Plasma's own settings page does.

#include "platform/os/system_proxy_backends.h"

#include "platform/command_runner.h"

namespace platform::proxy_backends {

namespace {

const QString kFile = QStringLiteral("kioslaverc");
const QString kGroup = QStringLiteral("Proxy Settings");
const QString kType = QStringLiteral("ProxyType");
// ProxyType values: no proxy, and the addresses given in the keys below.
const QString kNoProxy = QStringLiteral("0");
const QString kManual = QStringLiteral("1");

QString keyOf(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Web: return QStringLiteral("httpProxy");
    case ProxyKind::SecureWeb: return QStringLiteral("httpsProxy");
    case ProxyKind::Socks: return QStringLiteral("socksProxy");
    }
    return {};
}

QString schemeOf(ProxyKind kind) { return kind == ProxyKind::Socks ? QStringLiteral("socks") : QStringLiteral("http"); }

// kwriteconfig6/kreadconfig6 on Plasma 6, the 5 tools on Plasma 5; without a version,
// whichever is installed.
QString tool(const QString &verb) {
    const QString version = qEnvironmentVariable("KDE_SESSION_VERSION");
    QStringList order{QStringLiteral("6"), QStringLiteral("5")};
    if (version == QLatin1String("5")) std::swap(order[0], order[1]);
    for (const QString &v : order) {
        const QString name = QStringLiteral("k") + verb + QStringLiteral("config") + v;
        if (!CommandRunner::resolve(name).isEmpty()) return name;
    }
    requireTool(QStringLiteral("k") + verb + QStringLiteral("config6"));
    return {};
}

QStringList where(const QString &key) {
    return {QStringLiteral("--file"), kFile, QStringLiteral("--group"), kGroup, QStringLiteral("--key"), key};
}

QCoro::Task<QString> get(QString key) {
    const QString out = co_await toolOutput(tool(QStringLiteral("read")), where(key));
    co_return out.trimmed();
}

QCoro::Task<void> put(QString key, QString value) {
    const QStringList args = where(key) << value;
    co_await runTool(tool(QStringLiteral("write")), args);
}

// Running KDE applications read the proxy settings again. Best effort: the file is
// written either way, and applications started later read it.
QCoro::Task<void> tellApplications() {
    try {
        const QStringList args = words(QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
                               QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:"));
        co_await runTool(QStringLiteral("dbus-send"), args);
    } catch (const SystemProxyError &) {
    }
}

// "http://host port" as Plasma writes it, or "http://host:port".
Endpoint parseAddress(const QString &value, bool manual) {
    QString rest = value.trimmed();
    if (const int scheme = rest.indexOf(QStringLiteral("://")); scheme >= 0) rest = rest.mid(scheme + 3);
    Endpoint e;
    const int blank = rest.lastIndexOf(QLatin1Char(' '));
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    const int cut = blank >= 0 ? blank : (colon > rest.lastIndexOf(QLatin1Char(']')) ? colon : -1);
    e.host = (cut >= 0 ? rest.left(cut) : rest).trimmed();
    if (e.host.endsWith(QLatin1Char('/'))) e.host.chop(1);
    e.port = cut >= 0 ? rest.mid(cut + 1).trimmed().toInt() : 0;
    e.enabled = manual && !e.host.isEmpty();
    return e;
}

// The settings from the proxy type and the address of each kind.
Snapshot snapshotOf(const QString &type, const QStringList &addresses) {
    ServiceSettings state;
    state.saved[kType.toStdString()] = type.toStdString();
    for (int i = 0; i < addresses.size(); ++i) {
        state.saved[keyOf(kAllKinds[i]).toStdString()] = addresses[i].toStdString();
        state.endpoints.push_back(parseAddress(addresses[i], type == kManual));
    }
    Snapshot snapshot;
    snapshot.emplace_back(QString(), std::move(state));
    return snapshot;
}

QString savedText(const nlohmann::json &saved, const QString &key) {
    const auto it = saved.find(key.toStdString());
    return it != saved.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

class Kde final : public Backend {
public:
    QCoro::Task<Snapshot> read() override {
        const QString type = co_await get(kType);
        QStringList addresses;
        for (ProxyKind kind : kAllKinds) addresses << co_await get(keyOf(kind));
        co_return snapshotOf(type, addresses);
    }

    QCoro::Task<void> set(ProxyKind kind, QString host, int port) override {
        co_await put(keyOf(kind), schemeOf(kind) + QStringLiteral("://") + host + QLatin1Char(' ') + QString::number(port));
        co_await put(kType, kManual);
        co_await tellApplications();
    }

    QCoro::Task<void> restore(QString, nlohmann::json saved) override {
        for (ProxyKind kind : kAllKinds) co_await put(keyOf(kind), savedText(saved, keyOf(kind)));
        QString type = savedText(saved, kType);
        if (type.isEmpty()) type = kNoProxy;
        co_await put(kType, type);
        co_await tellApplications();
    }

    QCoro::Task<void> disable(QString) override {
        co_await put(kType, kNoProxy);
        co_await tellApplications();
    }
};

} // namespace

std::unique_ptr<Backend> kdeBackend() { return std::make_unique<Kde>(); }

} // namespace platform::proxy_backends
