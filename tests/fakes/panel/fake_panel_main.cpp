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
// headers, body). A port that is in use is refused.

#include "panel/demo_account.h"
#include "panel/demo_codes.h"
#include "panel/fake_panel.h"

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
        std::ofstream log;
        if (!logPath.empty()) log.open(logPath, std::ios::app);
        while (!g_stop) {
            usleep(50 * 1000);
            if (!log.is_open()) continue;
            const auto all = panel.requests();
            for (; written < all.size(); ++written) {
                const auto &r = all[written];
                nlohmann::json headers = nlohmann::json::object();
                for (const auto &[k, v] : r.headers) headers[k] = v;
                log << nlohmann::json{{"method", r.method}, {"path", r.path}, {"query", r.query},
                                      {"headers", headers}, {"body", r.plainBody}}
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    << "\n";
            }
            log.flush();
        }
        panel.stop();
    } catch (const std::exception &e) {
        std::cerr << "fake-panel: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
