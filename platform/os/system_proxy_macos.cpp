// macOS: networksetup, for every enabled network service.

#include "platform/os/system_proxy_backends.h"

namespace platform::proxy_backends {

namespace {

using nlohmann::json;

const QString kNetworksetup = QStringLiteral("networksetup");

// The networksetup options for one proxy kind. The members point at string literals, so a copy
// stays valid for the life of the program.
struct Verbs {
    const char *name;   // the kind's name in the saved settings
    const char *get;
    const char *set;
    const char *state;
};

// `name` is the JSON key that settingsOf writes and Mac::restore looks up. Changing one makes
// settings remembered under the old key look absent, and restore then switches that kind off.
Verbs verbsOf(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Web: return {"web", "-getwebproxy", "-setwebproxy", "-setwebproxystate"};
    case ProxyKind::SecureWeb: return {"secureWeb", "-getsecurewebproxy", "-setsecurewebproxy", "-setsecurewebproxystate"};
    case ProxyKind::Socks:
        return {"socks", "-getsocksfirewallproxy", "-setsocksfirewallproxy", "-setsocksfirewallproxystate"};
    }
    // Reached only for a value outside the enum; the members are then null pointers.
    return {};
}

// "Key: value" lines as networksetup prints them.
QString field(const QString &output, const QString &key) {
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed() == key) return line.mid(colon + 1).trimmed();
    }
    return {};
}

QCoro::Task<void> run(QStringList args) { co_await runTool(kNetworksetup, std::move(args)); }

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

// One service's settings from the output of -getwebproxy, -getsecurewebproxy,
// -getsocksfirewallproxy (in that order) and -getautoproxyurl.
ServiceSettings settingsOf(const QStringList &kindOutputs, const QString &pacOutput) {
    ServiceSettings state;
    // Outputs are paired with kinds by position, so the caller has to collect them in the order of
    // kAllKinds.
    for (int i = 0; i < kindOutputs.size(); ++i) {
        const QString &out = kindOutputs[i];
        Endpoint e;
        e.enabled = field(out, QStringLiteral("Enabled")) == QLatin1String("Yes");
        e.host = field(out, QStringLiteral("Server"));
        // A missing or non-numeric port becomes 0, which restore takes as no address to set.
        e.port = field(out, QStringLiteral("Port")).toInt();
        state.endpoints.push_back(e);
        state.saved[verbsOf(kAllKinds[i]).name] = {{"enabled", e.enabled}, {"server", e.host.toStdString()}, {"port", e.port}};
    }
    QString url = field(pacOutput, QStringLiteral("URL"));
    // networksetup prints "(null)" when no URL is set; cleared here, it is not written back as an
    // address by restore.
    if (url == QLatin1String("(null)")) url.clear();
    // The automatic proxy is only saved, not added to the endpoints, so pointsAt does not consider
    // it.
    state.saved["auto"] = {{"enabled", field(pacOutput, QStringLiteral("Enabled")) == QLatin1String("Yes")},
                           {"url", url.toStdString()}};
    return state;
}

// Runs networksetup one command at a time, service by service. A failed run throws out of the
// method, so read gives no partial snapshot, while changes already made by the other methods stay
// in place.
class Mac final : public Backend {
public:
    QCoro::Task<Snapshot> read() override {
        Snapshot snapshot;
        const QStringList services = co_await SystemProxy::enabledNetworkServices();
        for (const QString &service : services) {
            QStringList outputs;
            for (ProxyKind kind : kAllKinds) {
                const QStringList args = words(QString::fromLatin1(verbsOf(kind).get), service);
                outputs << co_await toolOutput(kNetworksetup, args);
            }
            const QStringList args = words(QStringLiteral("-getautoproxyurl"), service);
            const QString pac = co_await toolOutput(kNetworksetup, args);
            snapshot.emplace_back(service, settingsOf(outputs, pac));
        }
        co_return snapshot;
    }

    QCoro::Task<void> set(ProxyKind kind, QString host, int port) override {
        const Verbs v = verbsOf(kind);
        const QStringList services = co_await SystemProxy::enabledNetworkServices();
        for (const QString &service : services) {
            const QStringList address = words(QString::fromLatin1(v.set), service, host, QString::number(port));
            co_await run(address);
            const QStringList on = words(QString::fromLatin1(v.state), service, QStringLiteral("on"));
            co_await run(on);
        }
    }

    QCoro::Task<void> restore(QString service, json saved) override {
        // Setting a server switches its kind on; the saved state follows it.
        for (ProxyKind kind : kAllKinds) {
            const Verbs v = verbsOf(kind);
            // A kind missing from `saved` becomes an empty object: no server, port 0, not enabled,
            // so it is only switched off. `saved` itself must be a JSON object, as value() throws
            // on anything else.
            const json entry = saved.value(v.name, json::object());
            const QString server = QString::fromStdString(entry.value("server", std::string()));
            const int port = entry.value("port", 0);
            // A saved server "proxy.lan" with port 8080 and enabled false is written first and
            // then switched off, so the address is kept though unused. Without a usable address,
            // only the state changes.
            if (!server.isEmpty() && port > 0) {
                const QStringList address = words(QString::fromLatin1(v.set), service, server, QString::number(port));
                co_await run(address);
            }
            const QStringList state = words(QString::fromLatin1(v.state), service, onOff(entry.value("enabled", false)));
            co_await run(state);
        }
        const json pac = saved.value("auto", json::object());
        const QString url = QString::fromStdString(pac.value("url", std::string()));
        if (!url.isEmpty()) {
            const QStringList address = words(QStringLiteral("-setautoproxyurl"), service, url);
            co_await run(address);
        }
        // Comes after the URL, so that the saved on or off state has the last word.
        const QStringList state = words(QStringLiteral("-setautoproxystate"), service, onOff(pac.value("enabled", false)));
        co_await run(state);
    }

    QCoro::Task<void> disable(QString service) override {
        // Only the switches are turned off; the stored servers and the automatic proxy URL are not
        // touched.
        static constexpr const char *kStates[] = {"-setautoproxystate", "-setwebproxystate", "-setsecurewebproxystate",
                                                  "-setsocksfirewallproxystate"};
        for (const char *verb : kStates)
        {
            const QStringList off = words(QString::fromLatin1(verb), service, QStringLiteral("off"));
            co_await run(off);
        }
    }
};

} // namespace

std::unique_ptr<Backend> macBackend() { return std::make_unique<Mac>(); }

} // namespace platform::proxy_backends
