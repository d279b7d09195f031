// fake-panel: serves a scripted panel scenario, or a whole demo account, on 127.0.0.1
// for end-to-end runs and the demo.
//
//   fake-panel --scenario FILE [--port N] [--tls] [--secret TEXT] [--log FILE]
//   fake-panel --demo [DATA] [--keep FILE] [--scenario FILE] [--port N] ...
//
// Prints "listening <url>" (and "ca <file>" with --tls) on standard output, then serves
// until SIGINT or SIGTERM. With --demo the account of DATA (by default the data set
// beside the fake panel's sources) answers every panel path, and the program also
// prints "account <e-mail> <password>", a line "coupon <code> <what it does>" or
// "gift-card <code> <what it does>" for each code of the account, and last
// "email-code <code>"; the routes of a scenario given as well replace the account's.
// --keep keeps the demo's sign-ins (addresses, passwords, sessions and registered
// accounts) in FILE, so that a panel started again with it knows them. With --log, every
// request is appended to FILE as one JSON object per line (method, path, query,
// headers, body), the file readable only by its owner and every password, token, code or
// cookie in it written as "***". A port that is in use is refused.

#include "panel/demo_account.h"
#include "panel/demo_codes.h"
#include "panel/fake_panel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;

// Names whose values the request log leaves out.
bool isSecretName(std::string name) {
    for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *part : {"password", "token", "auth", "secret", "code", "cookie", "key"})
        if (name.find(part) != std::string::npos) return true;
    return false;
}

// "a=1&password=x" with the secret values masked.
std::string maskedForm(const std::string &text) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (start > 0) out += '&';
        out += eq != std::string::npos && isSecretName(pair.substr(0, eq)) ? pair.substr(0, eq + 1) + "***" : pair;
        start = end + 1;
    }
    return out;
}

// A JSON object's secret members masked, at any depth; whether any was.
bool maskJson(nlohmann::ordered_json &value) {
    bool masked = false;
    if (value.is_object()) {
        for (auto &[name, member] : value.items()) {
            if (isSecretName(name) && !member.is_object() && !member.is_array()) {
                member = "***";
                masked = true;
            } else {
                masked = maskJson(member) || masked;
            }
        }
    } else if (value.is_array()) {
        for (auto &element : value) masked = maskJson(element) || masked;
    }
    return masked;
}

std::string maskedBody(const std::string &body) {
    auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (json.is_discarded()) return maskedForm(body);
    return maskJson(json) ? json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : body;
}
void onSignal(int) { g_stop = 1; }

int usage() {
    std::cerr << "usage: fake-panel (--scenario FILE | --demo [DATA] [--keep FILE]) [--port N] [--tls] [--secret TEXT] [--log FILE]\n";
    return 2;
}
} // namespace

int main(int argc, char **argv) {
    std::string scenarioPath, logPath, demoPath, keepPath;
    bool demo = false;
    fakepanel::Options options;
    bool secretGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--scenario") {
            if (!value(scenarioPath)) return usage();
        } else if (a == "--demo") {
            demo = true;
            if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) demoPath = argv[++i];
        } else if (a == "--port") {
            if (!value(v)) return usage();
            try {
                options.port = std::stoi(v);
            } catch (...) {
                return usage();
            }
            if (options.port <= 0 || options.port > 65535) return usage();
        } else if (a == "--tls") {
            options.tls = true;
        } else if (a == "--secret") {
            if (!value(options.secret)) return usage();
            secretGiven = true;
        } else if (a == "--keep") {
            if (!value(keepPath)) return usage();
        } else if (a == "--log") {
            if (!value(logPath)) return usage();
        } else {
            return usage();
        }
    }
    if ((scenarioPath.empty() && !demo) || (!keepPath.empty() && !demo)) return usage();

    nlohmann::json scenario = nlohmann::json::object();
    if (!scenarioPath.empty()) {
        try {
            std::ifstream in(scenarioPath);
            if (!in) {
                std::cerr << "fake-panel: cannot read " << scenarioPath << "\n";
                return 1;
            }
            scenario = nlohmann::json::parse(in);
        } catch (const std::exception &e) {
            std::cerr << "fake-panel: bad scenario: " << e.what() << "\n";
            return 1;
        }
    }
    std::optional<fakepanel::DemoAccount> account;
    if (demo) {
        try {
            account = fakepanel::DemoAccount::fromFile(demoPath.empty() ? fakepanel::DemoAccount::defaultDataFile() : demoPath);
            if (!keepPath.empty())
                if (const std::string problem = account->keepSignInsIn(keepPath); !problem.empty())
                    std::cerr << "fake-panel: " << problem << "\n";
        } catch (const std::exception &e) {
            std::cerr << "fake-panel: " << e.what() << "\n";
            return 1;
        }
    }
    if (!options.tls && scenario.value("tls", false)) options.tls = true;

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        fakepanel::FakePanel panel(options);
        if (account) account->install(panel);
        fakepanel::applyScenario(panel, scenario);
        if (secretGiven) panel.setSecret(options.secret);
        std::cout << "listening " << panel.url() << std::endl;
        if (account) {
            std::cout << "account " << account->email() << " " << account->password() << std::endl;
            for (const auto &c : fakepanel::describeCodes(account->snapshot(), std::time(nullptr)))
                std::cout << c.kind << " " << c.code << " " << c.what << std::endl;
            std::cout << "email-code " << account->emailCode() << std::endl;
        }
        if (options.tls) std::cout << "ca " << panel.caFile() << std::endl;

        size_t written = 0;
        FILE *log = nullptr;
        if (!logPath.empty()) {
            const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0 && ::fchmod(fd, 0600) == 0) log = ::fdopen(fd, "a");
            if (!log) {
                if (fd >= 0) ::close(fd);
                std::cerr << "fake-panel: cannot write " << logPath << "\n";
                return 1;
            }
        }
        while (!g_stop) {
            usleep(50 * 1000);
            if (!log) continue;
            const auto all = panel.requests();
            for (; written < all.size(); ++written) {
                const auto &r = all[written];
                nlohmann::json headers = nlohmann::json::object();
                for (const auto &[k, v] : r.headers) headers[k] = isSecretName(k) ? std::string("***") : v;
                const std::string line = nlohmann::json{{"method", r.method}, {"path", r.path}, {"query", maskedForm(r.query)},
                                                        {"headers", headers}, {"body", maskedBody(r.plainBody)}}
                                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                         "\n";
                std::fwrite(line.data(), 1, line.size(), log);
            }
            std::fflush(log);
        }
        if (log) std::fclose(log);
        panel.stop();
    } catch (const std::exception &e) {
        std::cerr << "fake-panel: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
