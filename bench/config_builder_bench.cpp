// Building the core configuration for large node lists: the time should grow linearly
// with the number of nodes (1,000 nodes well under 50 ms, 10,000 under 60 ms).
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_config_builder.h"

#include <benchmark/benchmark.h>

namespace {

using Json = nlohmann::ordered_json;

// Builds the same list for the same count on each run, so timings of different runs compare like
// with like. The five protocols take turns, which gives the code under test differently shaped
// rawConfig objects.
Json makeNodes(int count) {
    static const char *regions[] = {"香港", "台湾", "日本", "美国", "新加坡", "德国", "HK", "JP"};
    Json nodes = Json::array();
    for (int i = 0; i < count; ++i) {
        // Eight regions times 50 numbers give 400 distinct names: node 9 is "台湾 1", and node 400
        // is "香港 0" again, like node 0. All the benchmarked sizes therefore contain repeated
        // names, while the addresses stay unique.
        const std::string name = std::string(regions[i % 8]) + " " + std::to_string(i / 8 % 50);
        const std::string address = "n" + std::to_string(i) + ".example.com";
        Json node;
        // 5 and 8 share no factor, so within 40 consecutive nodes each region meets each protocol
        // once.
        switch (i % 5) {
        case 0:
            node = {{"protocol", "vless"}, {"name", name}, {"address", address}, {"port", 443},
                    {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"},
                    {"rawConfig", {{"type", "tcp"}, {"security", "reality"}, {"sni", "www.example.com"},
                                   {"pbk", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"}, {"sid", "6ba8"},
                                   {"flow", "xtls-rprx-vision"}, {"fp", "chrome"}}}};
            break;
        case 1:
            node = {{"protocol", "vmess"}, {"name", name}, {"address", address}, {"port", 443},
                    {"uuid", "2f3c9a60-1b7e-4c2d-9e55-0a6b8d7f4c31"},
                    {"rawConfig", {{"aid", 0}, {"scy", "auto"}, {"net", "ws"}, {"host", "cdn.example.com"},
                                   {"path", "/ws"}, {"tls", "tls"}}}};
            break;
        case 2:
            node = {{"protocol", "trojan"}, {"name", name}, {"address", address}, {"port", 443},
                    {"rawConfig", {{"password", "pw"}, {"type", "grpc"}, {"serviceName", "svc"}}}};
            break;
        case 3:
            // The only kind that carries a rate, given as text rather than as a number.
            node = {{"protocol", "shadowsocks"}, {"name", name}, {"address", address}, {"port", 8388},
                    {"rawConfig", {{"method", "aes-256-gcm"}, {"password", "pw"}}}, {"rate", "1.5"}};
            break;
        default:
            node = {{"protocol", "hysteria2"}, {"name", name}, {"address", address}, {"port", 443},
                    {"rawConfig", {{"password", "pw"}, {"sni", "h.example.com"}, {"mport", "20000-30000"}}}};
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// Switches on TUN mode and region groups and adds a chained proxy and a routing rule, so the
// measured build is given more than a bare node list.
SingboxBuildOptions options() {
    SingboxBuildOptions o;
    o.clashApiPort = 9090;
    o.mixedPort = 7890;
    o.tunMode = true;
    o.workDir = QStringLiteral("/tmp/qelm");
    o.showRegionGroups = true;
    o.chainProxies = Json::parse(R"([{"name":"up","type":"socks","server":"10.0.0.1","port":1080,"detour":"香港优选"}])");
    o.routingRules = Json::parse(R"([{"type":"domain_suffix","value":"example.com,example.org","outbound":"direct"}])");
    return o;
}

void BM_BuildConfig(benchmark::State &state) {
    // The nodes and options are made before the loop, which keeps their cost out of the measured
    // time.
    const Json nodes = makeNodes(int(state.range(0)));
    const SingboxBuildOptions o = options();
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray text = SingboxConfigBuilder::buildConfigForNodes(nodes, o);
        size = text.size();
        // Keeps the compiler from discarding the result. The text is also freed within the
        // iteration, so its release is part of the time.
        benchmark::DoNotOptimize(text);
    }
    state.counters["chars"] = double(size);
    // Supplies the N for the linear fit that Complexity(oN) asks for in the registration below.
    state.SetComplexityN(state.range(0));
}
// Long lists are written on several threads: "Time" is the wall time, "CPU" the whole
// process's processor time.
BENCHMARK(BM_BuildConfig)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Times the tags alone, on the same lists as the full build, so the two can be set side by side.
void BM_NodeTags(benchmark::State &state) {
    const Json nodes = makeNodes(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(NodeTags::nodeTags(nodes));
}
BENCHMARK(BM_NodeTags)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The home screen compares the fingerprint of every fetched list with the applied one.
void BM_NodesFingerprint(benchmark::State &state) {
    // One unchanged list is fingerprinted over and over; building it is not timed.
    const Json nodes = makeNodes(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(NodeTags::nodesFingerprint(nodes));
}
BENCHMARK(BM_NodesFingerprint)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main(), which also reads the library's flags: --benchmark_filter=BM_NodeTags runs
// just that group.
BENCHMARK_MAIN();
