// Reading a subscription of 1,000 to 50,000 share links (plain and Base64 bodies), alone
// and followed by the built-in name filter as a downloaded subscription is.

#include "services/singbox/singbox_subscription.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

QString subscriptionText(int count) {
    const QString ss = QStringLiteral("ss://") +
                       QString::fromLatin1(QByteArray("aes-256-gcm:pass-word").toBase64(
                           QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QString vmessBody = QString::fromLatin1(
        QByteArray(R"({"v":"2","ps":"VMess 节点","add":"vm.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.example.com","path":"/ws","tls":"tls","sni":"cdn.example.com","fp":"chrome"})")
            .toBase64());
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        switch (i % 6) {
        case 0:
            lines.append("vless://b831381d-6324-4d53-ad4f-8cda48b30811@v" + n +
                         ".example.com:443?type=ws&security=tls&sni=cdn.example.com&path=%2Fws%3Fed%3D2048"
                         "&fp=chrome&alpn=h2,http/1.1#%E9%A6%99%E6%B8%AF%20" + n);
            break;
        case 1:
            lines.append("trojan://pass%40word@t" + n + ".example.com:443?sni=t.example.com&type=grpc&serviceName=g#Trojan%20" + n);
            break;
        case 2:
            lines.append(ss + "@s" + n + ".example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp#SS%20" + n);
            break;
        case 3:
            lines.append("vmess://" + vmessBody);
            break;
        case 4:
            lines.append("hysteria2://pw@[2001:db8::" + QString::number(i % 9999, 16) +
                         "]:443/?insecure=0&sni=h.example.com&mport=20000-30000#Hy2%20" + n);
            break;
        default:
            lines.append("anytls://pw@a" + n + ".example.com:443/?type=tcp&insecure=0&fp=chrome&sni=a.example.com#Any%20" + n);
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void BM_ParsePlainSubscription(benchmark::State &state) {
    const QString text = subscriptionText(int(state.range(0)));
    for (auto _ : state) {
        NodeList nodes = SingboxSubscription::parseNodesFromSubscriptionText(text);
        if (nodes.size() != size_t(state.range(0))) state.SkipWithError("not every link was read");
        benchmark::DoNotOptimize(nodes);
    }
}

void BM_ParseBase64Subscription(benchmark::State &state) {
    const QString text = QString::fromLatin1(subscriptionText(int(state.range(0))).toUtf8().toBase64());
    for (auto _ : state) {
        NodeList nodes = SingboxSubscription::parseNodesFromSubscriptionText(text);
        if (nodes.size() != size_t(state.range(0))) state.SkipWithError("not every link was read");
        benchmark::DoNotOptimize(nodes);
    }
}

// The body of a downloaded subscription: read, then filtered by name (the panel's
// pseudo-entries are among the links).
void BM_ParseAndFilterSubscription(benchmark::State &state) {
    const QString text = subscriptionText(int(state.range(0))) +
                         QStringLiteral("\nvless://b831381d-6324-4d53-ad4f-8cda48b30811@info.example:443#"
                                        "%E5%89%A9%E4%BD%99%E6%B5%81%E9%87%8F%EF%BC%9A100%20GB");
    SingboxSubscription::setNodeFilterForTesting(QStringLiteral("剩余流量|距离下次重置|套餐到期"));
    for (auto _ : state) {
        NodeList nodes = SingboxSubscription::_applyNameFilter(SingboxSubscription::parseNodesFromSubscriptionText(text));
        if (nodes.size() != size_t(state.range(0))) state.SkipWithError("the filter kept the wrong nodes");
        benchmark::DoNotOptimize(nodes);
    }
    SingboxSubscription::resetForTesting();
}

} // namespace

// Long bodies are read on several threads: "Time" is the wall time, "CPU" the whole
// process's processor time.
BENCHMARK(BM_ParsePlainSubscription)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ParseBase64Subscription)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ParseAndFilterSubscription)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
