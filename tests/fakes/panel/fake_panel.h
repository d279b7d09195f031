#pragma once
// A local stand-in for the subscription panel: an HTTP or HTTPS server on 127.0.0.1
// with a free port, running on its own thread, that answers from a script (per method
// and path: status, body, headers, delay, closed connection) and records every request.
//
// Encrypted mode: with a secret set, request bodies are read in the password format
// (Base64 of salt | IV | AES-256-CBC, key by PBKDF2-HMAC-SHA256 with 10000 iterations)
// and answer bodies are sent in it, as a panel with API encryption does.
//
// TLS mode: a throw-away self-signed certificate for 127.0.0.1 and localhost is made at
// start; caFile() names its PEM file so a client can be told to trust it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace fakepanel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Holds the answers that wait on it (Answer::until) until the test opens it: a request
// stays under way for exactly as long as the test wants. A stopping panel lets them go.
class Gate {
public:
    void open();
    bool isOpen() const;
    // Answers held at it now.
    int holding() const;
    // Holds the caller until the gate opens or `stopping` holds.
    void pass(const std::function<bool()> &stopping);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_holding = 0;
};

// One scripted answer.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    HeaderList headers;
    std::chrono::milliseconds delay{0};
    // Cut the connection without sending any answer bytes. (Qt's HTTP client resends a
    // request once when a connection ends before any answer, so such a route is asked
    // twice per call from the application.)
    bool closeConnection = false;
    // In encrypted mode, send the body as it is instead of encrypting it.
    bool plainInEncryptedMode = false;
    // Sent once this gate is open (after the delay).
    std::shared_ptr<Gate> gate;

    // A JSON body.
    static Answer json(const nlohmann::json &body, int status = 200);
    // {"data": payload} with status 200, as the panel answers.
    static Answer data(const nlohmann::json &payload);
    // A text body of the given type (an HTML error page, a candidate list...).
    static Answer text(std::string body, int status = 200, std::string contentType = "text/plain");
    static Answer closed();

    Answer after(std::chrono::milliseconds d) const {
        Answer a = *this;
        a.delay = d;
        return a;
    }
    Answer until(std::shared_ptr<Gate> g) const {
        Answer a = *this;
        a.gate = std::move(g);
        return a;
    }
};

// One received request.
struct Request {
    std::string method;
    std::string path;
    std::string query;            // raw query text, without "?"
    HeaderList params;            // decoded query parameters, in order
    HeaderList headers;
    std::string body;             // as received on the wire
    std::string plainBody;        // decrypted in encrypted mode (else equal to body)
    bool bodyWasEncrypted = false;

    // Case-insensitive header lookup; "" when absent.
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
    std::string param(const std::string &name) const;
};

struct Options {
    bool tls = false;
    // Non-empty: encrypted mode with this password.
    std::string secret;
    // 0 picks a free port.
    int port = 0;
};

class FakePanel {
public:
    using Handler = std::function<Answer(const Request &)>;

    FakePanel();
    explicit FakePanel(Options options);
    ~FakePanel();
    FakePanel(const FakePanel &) = delete;
    FakePanel &operator=(const FakePanel &) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string url() const;
    // PEM file of the throw-away certificate (TLS mode), else "".
    const std::string &caFile() const { return m_caFile; }

    // Scripts: exact method (upper case) and path (as on the wire, e.g.
    // "/api/v1/user/info"). A later call for the same route replaces the earlier one.
    void on(const std::string &method, const std::string &path, Answer answer);
    // Answers in turn; the last one repeats.
    void onSequence(const std::string &method, const std::string &path, std::vector<Answer> answers);
    void onHandler(const std::string &method, const std::string &path, Handler handler);
    void remove(const std::string &method, const std::string &path);
    // The answer for routes without a script (404 with a JSON message unless set).
    void setDefault(Answer answer);
    // Encrypted mode on (non-empty) or off.
    void setSecret(std::string secret);

    // The request log, safe to read from any thread.
    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string &method, const std::string &path) const;
    size_t count(const std::string &method, const std::string &path) const;
    size_t count() const;
    void clearRequests();

    // Ends the server; sleeping delays are cut short. Called by the destructor.
    void stop();

    // The password format, independent of the application's code.
    static std::string encrypt(const std::string &plain, const std::string &password);
    static std::optional<std::string> decrypt(const std::string &data, const std::string &password);

private:
    struct Route {
        std::vector<Answer> sequence;
        size_t next = 0;
        Handler handler;
    };
    Answer answerFor(const Request &request);
    void waitFor(std::chrono::milliseconds d);

    Options m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_caFile;
    std::string m_tempDir;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopCv;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, Route> m_routes;
    std::optional<Answer> m_default;
    std::vector<Request> m_log;
};

// Builds a scripted panel from a scenario document (used by the fake-panel program):
// {"secret": "...", "routes": [{"method": "GET", "path": "/api/v1/guest/comm/config",
//   "status": 200, "body": {...} | "text", "contentType": "...", "headers": {...},
//   "delayMs": 0, "close": false, "sequence": [<answer>, ...]}], "default": <answer>}
Answer answerFromJson(const nlohmann::json &script);
void applyScenario(FakePanel &panel, const nlohmann::json &scenario);

} // namespace fakepanel

using fakepanel::FakePanel;
