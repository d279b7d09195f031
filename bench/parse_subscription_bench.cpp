// Reading a subscription of 1,000 to 50,000 share links (plain and Base64 bodies), alone
// and followed by the built-in name filter as a downloaded subscription is; and the
// refusal of a body at the size cap that holds far more nodes than the node cap, with the
// memory it takes.

#include "services/singbox/singbox_errors.h"
#include "services/singbox/singbox_subscription.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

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

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long statusKiB(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// A body at the download's 32 MiB size cap made of short links, about 800,000
// nodes: refused once just past the node cap. "peak_MiB" is the resident memory the read
// took at its peak beyond what the process held before it (the text already made), from
// the kernel's high-water mark, reset before each read.
void BM_RefuseSubscriptionAtTheSizeCap(benchmark::State &state) {
    const QString link = QStringLiteral("ss://YWVzLTI1Ni1nY206cA@s.example:8388#S\n");
    const qsizetype links = SingboxSubscription::kMaxSubscriptionBytes / link.size();
    const QString text = link.repeated(links);
    double peak = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        try {
            benchmark::DoNotOptimize(SingboxSubscription::parseNodesFromSubscriptionText(text));
            state.SkipWithError("a body past the node cap was read");
        } catch (const TooManyNodesError &) {
        }
        peak = std::max(peak, double(statusKiB("VmHWM:") - before) / 1024);
    }
    state.counters["links"] = double(links);
    state.counters["peak_MiB"] = peak;
}

} // namespace

// Long bodies are read on several threads: "Time" is the wall time, "CPU" the whole
// process's processor time.
BENCHMARK(BM_ParsePlainSubscription)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ParseBase64Subscription)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ParseAndFilterSubscription)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RefuseSubscriptionAtTheSizeCap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
