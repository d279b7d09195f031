/*
 * Runs the network side of a fake proxy core: it takes the cache file's lock, binds the configured
 * ports and answers a small HTTP control API with a WebSocket traffic stream. startRunServices
 * fills one process-wide State and then starts a detached accept thread per listener; each API
 * connection gets its own thread running handle. handle reads a single request, records it,
 * applies the scripted waits and statuses, answers from the document and closes the connection.
 * The State mutex guards what a reload or another request may change meanwhile, and the long waits
 * happen outside it.
 */
#include "run_services.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fakecore {
namespace {

using json = nlohmann::json;

// Shared by the accept, request and start-up code, and guarded by mutex. A reload replaces
// document and behaviour as a whole, so code that works on after releasing the lock needs its own
// copies.
struct State {
    std::mutex mutex;
    json document = json::object();
    json behaviour = json::object();
    std::string recordPath;
    std::string secret;
    std::string mode = "rule";
    // Filled by PUT /proxies/<tag>. An entry here goes before the group's "default" and its first
    // member when groupOf reports the current choice, and it survives a reload.
    std::map<std::string, std::string> now;  // selector tag -> chosen member
};

// Never destroyed: request and traffic threads are detached and may still read it while
// the process returns from main after a stop signal.
State &state() {
    // The language initialises a local static once even when several threads arrive together, so
    // getting the pointer needs no lock. Using the fields still does.
    static State *s = new State;
    return *s;
}

// Adds one JSON line to the record file. The entry is a copy, so the pid can be added freely. When
// the file can't be opened or written the record is dropped and the request goes on.
void appendRecord(const std::string &path, json entry) {
    entry["pid"] = static_cast<long long>(getpid());
    const std::string line = entry.dump() + "\n";
    // O_APPEND places each write at the current end of the file, and the line goes out in one
    // write, so records of parallel threads follow one another instead of overwriting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

// "/etc/a.json" gives "/etc", "/a.json" gives "/" and "a.json" gives ".", so the result can be
// joined with "/" and a file name.
std::string directoryOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- SHA-1 and Base64 for the WebSocket handshake ---------------------------

std::string sha1(const std::string &input) {
    // The running digest: each 64-byte block is mixed into these five words, starting from the
    // standard's initial values.
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg = input;
    // Taken before the padding is added, because the trailer must hold the length of the input
    // alone, in bits.
    const uint64_t bitLen = static_cast<uint64_t>(input.size()) * 8;
    // Padding is one 0x80 byte, zeros up to 56 modulo 64, then eight length bytes. A 60-byte
    // input, such as a 24-character key with the 36-character suffix, is past 56 once 0x80 is
    // added, so the zeros run to 120 and the message fills two blocks.
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    // Highest byte first, as SHA-1 reads its numbers.
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bitLen >> (i * 8)) & 0xff));
    auto rol = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    for (size_t chunk = 0; chunk < msg.size(); chunk += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended,
            // which would set all the higher bits of the word.
            w[i] = (static_cast<uint32_t>(static_cast<unsigned char>(msg[chunk + 4 * i])) << 24) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(msg[chunk + 4 * i + 1])) << 16) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(msg[chunk + 4 * i + 2])) << 8) |
                   static_cast<uint32_t>(static_cast<unsigned char>(msg[chunk + 4 * i + 3]));
        }
        // The sixteen words of the block are stretched to eighty, each made from four earlier
        // ones, so this must run in rising order.
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            // The mixing function and its constant change after every twenty rounds.
            if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
            else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
            else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
            else { f = b ^ c ^ d; k = 0xCA62C1D6; }
            // Computed before the shift below, since it needs the old values of all five working
            // variables.
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            // The order matters: each variable takes its neighbour's value before that neighbour
            // is overwritten.
            e = d; d = c; c = rol(b, 30); b = a; a = t;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    std::string out;
    // The result is the 20 raw bytes, not hex. Base64 turns them into the 28 characters that the
    // handshake header carries.
    for (uint32_t v : h)
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
    return out;
}

// Turns each three bytes into four characters and pads the last group with "=". The single byte
// "A" (0x41) becomes "QQ==".
std::string base64(const std::string &in) {
    static const char *table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap to a huge number for inputs of fewer
    // than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += table[(n >> 18) & 63]; out += table[(n >> 12) & 63]; out += table[(n >> 6) & 63]; out += table[n & 63];
    }
    // One byte is left: its 8 bits fill two characters, the second completed with zero bits.
    if (i + 1 == in.size()) {
        const uint32_t n = static_cast<unsigned char>(in[i]) << 16;
        out += table[(n >> 18) & 63]; out += table[(n >> 12) & 63]; out += "==";
    } else if (i + 2 == in.size()) {
        // Two bytes are left: 16 bits fill three characters, and one "=" completes the group.
        const uint32_t n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += table[(n >> 18) & 63]; out += table[(n >> 12) & 63]; out += table[(n >> 6) & 63]; out += '=';
    }
    return out;
}

// "%2F" becomes "/". A "%" with fewer than two characters after it is copied as it stands, and so
// is "+", which is not read as a space.
std::string percentDecode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// ---- sockets -------------------------------------------------------------------

bool sendAll(int fd, const std::string &data) {
    // send may take only part of the data, so off counts what has gone and the loop offers the
    // rest. False means that the peer can't be reached any more.
    size_t off = 0;
    while (off < data.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has hung up would raise SIGPIPE, which by
        // default ends the whole process.
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Returns a listening descriptor that the caller owns, or -1 with the reason in error.
int listenOn(const std::string &host, int port, std::string &error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Like the real core's listeners: a port left in TIME_WAIT by an earlier run binds.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton reads dotted IPv4 text only, so an empty host or a name such as "localhost" falls
    // back to the loopback address.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // Built before the descriptor is closed, since close may change errno.
        error = "listen tcp " + host + ":" + std::to_string(port) + ": bind: " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// One parsed HTTP request. target stays as it was sent, with its query and percent signs; handle
// splits and decodes it.
struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// Reads up to the blank line that ends the headers, then the body up to Content-Length. On false
// the caller closes the connection without an answer.
bool readRequest(int fd, Request &req) {
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    // The search covers everything received so far, so an end mark split between two reads is
    // still found.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        // Headers that don't end within 1 MiB (1 << 20 bytes) are given up, so a client can't make
        // the buffer grow without limit.
        if (data.size() > 1 << 20) return false;
    }
    std::istringstream head(data.substr(0, headerEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    std::string version;
    first >> req.method >> req.target >> version;
    while (std::getline(head, line)) {
        // getline splits at the line feed only and leaves the carriage return on the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive in HTTP, and the lookups here use lower case. tolower
        // needs an unsigned char value, as a negative one is undefined.
        for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // When a header comes twice, the later value replaces the earlier one.
        req.headers[name] = value;
    }
    // The read that found the end of the headers may have brought part of the body along. That
    // part counts, and the loop below fetches what is still missing.
    req.body = data.substr(headerEnd + 4);
    size_t length = 0;
    if (req.headers.count("content-length")) length = std::stoul(req.headers["content-length"]);
    while (req.body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        req.body.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Sends a complete answer and leaves closing to the caller. A 204 goes out without body, type and
// length. Codes outside the short list, such as 504, carry the reason "Status"; clients go by the
// number.
void respond(int fd, int status, const std::string &body, const std::string &type = "application/json") {
    std::string reason = status == 200 ? "OK" : status == 204 ? "No Content" : status == 401 ? "Unauthorized"
                       : status == 404 ? "Not Found" : "Status";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status != 204) out += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (status != 204) out += body;
    sendAll(fd, out);
}

// The scripted value for "<METHOD> <path>" by the longest matching prefix.
std::optional<long long> scripted(const json &table, const std::string &key) {
    // With "GET /proxies" and "GET /proxies/a" both in the table, the key "GET /proxies/a/delay"
    // takes the value of the second, which is longer. Nothing is returned when no prefix fits.
    if (!table.is_object()) return std::nullopt;
    std::optional<long long> found;
    size_t best = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        // rfind with position 0 tests only the start of the key. Entries that aren't whole numbers
        // are passed over, so they can't hide a shorter prefix that is usable.
        if (key.rfind(it.key(), 0) == 0 && it.key().size() >= best && it.value().is_number_integer()) {
            best = it.key().size();
            found = it.value().get<long long>();
        }
    }
    return found;
}

// The value of `key` in a query text ("a=1&b=2").
std::optional<std::string> queryValue(const std::string &query, const std::string &key) {
    // The first pair with the key wins. The key is compared as sent and only the value is decoded;
    // pairs without "=" are skipped.
    std::stringstream ss(query);
    std::string pair;
    while (std::getline(ss, pair, '&')) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == key) return percentDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

// How long the delay test of `tag` takes by "delay_test_ms": one number for every
// member, or {"<tag>": ms}.
std::optional<long long> delayTestTime(const json &setting, const std::string &tag) {
    // No value means that the test doesn't wait at all, which handle treats differently from a
    // wait of 0 ms only in skipping the timeout check.
    if (setting.is_number_integer()) return setting.get<long long>();
    if (setting.is_object() && setting.contains(tag) && setting[tag].is_number_integer()) return setting[tag].get<long long>();
    return std::nullopt;
}

// Builds the /group answer, or null when no outbound has this tag or the one that has it is no
// group. It reads the chosen members from State without locking, so the caller must hold the
// mutex; locking here would deadlock, as handle already holds it.
json groupOf(const json &doc, const std::string &name) {
    if (!doc.contains("outbounds") || !doc["outbounds"].is_array()) return nullptr;
    for (const auto &o : doc["outbounds"]) {
        if (!o.is_object() || o.value("tag", "") != name) continue;
        const std::string type = o.value("type", "");
        if (type != "selector" && type != "urltest") return nullptr;
        json g = {{"name", name}, {"type", type == "selector" ? "Selector" : "URLTest"}};
        g["all"] = o.contains("outbounds") ? o["outbounds"] : json::array();
        std::string now = o.value("default", std::string());
        // The current member is the one chosen by PUT, else "default", else the first of the list,
        // else empty.
        if (now.empty() && !g["all"].empty()) now = g["all"][0].get<std::string>();
        auto &st = state();
        if (st.now.count(name)) now = st.now[name];
        g["now"] = now;
        return g;
    }
    return nullptr;
}

// Upgrades the connection, sends the scripted messages and then closes or waits for the client.
// The caller closes the descriptor. Settings are copied once at the start, so a reload doesn't
// change a stream that is already running.
void serveTraffic(int fd, const Request &req) {
    const std::string key = req.headers.count("sec-websocket-key") ? req.headers.at("sec-websocket-key") : "";
    // The fixed text is the one the WebSocket protocol defines. The client computes the same hash
    // from its key and refuses the connection when they differ.
    const std::string accept = base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
    sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
    json messages;
    long long interval = 50;
    bool closeAfter = false;
    bool repeat = false;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // This reference is valid only under the lock, so everything needed later is copied out
        // inside the block.
        const json &b = state().behaviour;
        messages = b.contains("traffic") ? b["traffic"] : json::array();
        if (b.contains("traffic_interval_ms") && b["traffic_interval_ms"].is_number_integer())
            interval = b["traffic_interval_ms"].get<long long>();
        closeAfter = b.value("traffic_close", false);
        // "traffic_repeat": the messages go round until the client leaves.
        repeat = b.value("traffic_repeat", false) && !messages.empty();
    }
    // Three messages with repeat give the indexes 0, 1, 2, 0 and so on; without it the index
    // reaches 3 and the loop ends.
    for (size_t i = 0; i < messages.size(); i = (repeat && i + 1 == messages.size()) ? 0 : i + 1) {
        const json &m = messages[i];
        // The wait comes before each message, so the first one arrives a full interval after the
        // handshake.
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        // A string goes out as its bare text, which lets a test send something that is not JSON.
        // Other values are serialised.
        const std::string text = m.is_string() ? m.get<std::string>() : m.dump();
        std::string frame;
        // 0x81 marks a text frame that is complete in itself. Frames from a server are unmasked,
        // so the payload follows the length directly.
        frame.push_back(static_cast<char>(0x81));
        if (text.size() < 126) {
            frame.push_back(static_cast<char>(text.size()));
        } else {
            // 126 announces a length in the next two bytes, highest first: 300 bytes give 126, 1,
            // 44.
            frame.push_back(126);
            frame.push_back(static_cast<char>((text.size() >> 8) & 0xff));
            frame.push_back(static_cast<char>(text.size() & 0xff));
        }
        frame += text;
        // A failed send means that the client has left. For a repeating stream this is the way out
        // of the loop.
        if (!sendAll(fd, frame)) return;
    }
    if (closeAfter) {
        // A close frame with a two-byte payload: 0x03e8 is 1000, the code for a normal end.
        const char closeFrame[] = {static_cast<char>(0x88), 0x02, 0x03, static_cast<char>(0xe8)};
        sendAll(fd, std::string(closeFrame, 4));
        // Gives the client a moment to take in the close frame before the caller closes the
        // socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    // Hold the socket until the client goes away.
    char buf[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        // The low four bits of a frame's first byte are its opcode, and 8 means close. It is
        // answered with an empty close frame; whatever else the client sends is ignored.
        if ((static_cast<unsigned char>(buf[0]) & 0x0f) == 0x8) {
            const char closeFrame[] = {static_cast<char>(0x88), 0x00};
            sendAll(fd, std::string(closeFrame, 2));
            return;
        }
    }
}

// Serves one connection and closes it on every path. The order of the steps can be seen by tests:
// a request is recorded even when it is refused, the scripted latency delays refusals too, and a
// scripted status applies only after the secret has matched.
void handle(int fd) {
    Request req;
    if (!readRequest(fd, req)) {
        ::close(fd);
        return;
    }
    auto &st = state();
    json behaviour;
    std::string secret;
    std::string record;
    {
        // Copies are taken so that the waits below run without the lock. Otherwise one slow answer
        // would hold up all the others.
        std::lock_guard<std::mutex> lock(st.mutex);
        behaviour = st.behaviour;
        secret = st.secret;
        record = st.recordPath;
    }
    const std::string auth = req.headers.count("authorization") ? req.headers["authorization"] : "";
    // Written before any wait, so a test can see the request while its answer is still pending.
    appendRecord(record, json{{"event", "request"}, {"method", req.method}, {"target", req.target},
                              {"authorization", auth}, {"body", req.body}});
    std::string path = req.target;
    std::string query;
    if (const auto q = path.find('?'); q != std::string::npos) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
    }
    // Matched without the query and in decoded form: "/proxies/a%20b/delay?timeout=5" gives "GET
    // /proxies/a b/delay".
    const std::string routeKey = req.method + " " + percentDecode(path);
    if (auto ms = scripted(behaviour.value("api_latency_ms", json::object()), routeKey))
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    // An empty secret switches the check off.
    if (!secret.empty() && auth != "Bearer " + secret) {
        respond(fd, 401, R"({"message":"Unauthorized"})");
        ::close(fd);
        return;
    }
    if (auto status = scripted(behaviour.value("api_status", json::object()), routeKey)) {
        respond(fd, static_cast<int>(*status), "{}");
        ::close(fd);
        return;
    }
    // Must stay ahead of the lock taken further down, because a stream may last as long as its
    // client does.
    if (path == "/traffic") {
        serveTraffic(fd, req);
        ::close(fd);
        return;
    }
    // The path is split before its parts are decoded, so a tag with an encoded slash stays whole:
    // "/proxies/a%2Fb/delay" gives "proxies", "a/b" and "delay".
    std::vector<std::string> parts;
    {
        std::stringstream ss(path);
        std::string part;
        while (std::getline(ss, part, '/'))
            if (!part.empty()) parts.push_back(percentDecode(part));
    }
    // A delay test takes its time before the answer, as the core's own measurement
    // does; one that takes longer than the request's "timeout" ends with a timeout.
    if (parts.size() == 3 && parts[0] == "proxies" && parts[2] == "delay" && req.method == "GET") {
        if (const auto ms = delayTestTime(behaviour.value("delay_test_ms", json()), parts[1])) {
            long long limit = *ms;
            // With a test time of 800 and timeout=500 the limit becomes 500: the thread sleeps 500
            // ms and answers 504. A timeout equal to the test time still succeeds.
            if (const auto timeout = queryValue(query, "timeout")) limit = std::min(limit, std::atoll(timeout->c_str()));
            std::this_thread::sleep_for(std::chrono::milliseconds(limit));
            if (limit < *ms) {
                respond(fd, 504, R"({"message":"Timeout"})");
                ::close(fd);
                return;
            }
        }
    }
    // The sleeps are over, and the rest reads or changes the shared state. groupOf relies on this
    // lock.
    std::lock_guard<std::mutex> lock(st.mutex);
    if (parts.size() == 1 && parts[0] == "configs") {
        if (req.method == "GET") {
            respond(fd, 200, json{{"mode", st.mode}, {"mode-list", {"rule", "global"}}}.dump());
        } else if (req.method == "PATCH") {
            // Parsing, at() and get() each throw on an unusable body, and the mode is assigned
            // only once all three have succeeded, so a bad request leaves it alone.
            try {
                st.mode = json::parse(req.body).at("mode").get<std::string>();
                respond(fd, 204, "");
            } catch (...) {
                respond(fd, 400, R"({"message":"Body invalid"})");
            }
        } else {
            respond(fd, 405, "{}");
        }
    } else if (parts.size() == 2 && parts[0] == "group" && req.method == "GET") {
        const json g = groupOf(st.document, parts[1]);
        if (g.is_null()) respond(fd, 404, R"({"message":"Resource not found"})");
        else respond(fd, 200, g.dump());
    } else if (parts.size() == 2 && parts[0] == "proxies" && req.method == "PUT") {
        const json g = groupOf(st.document, parts[1]);
        try {
            // The body is read before the group is checked, so a malformed body answers 400 even
            // for an unknown group.
            const std::string name = json::parse(req.body).at("name").get<std::string>();
            if (g.is_null()) respond(fd, 404, R"({"message":"Resource not found"})");
            else {
                // Kept apart from the document, which stays as loaded; the next GET /group shows
                // the choice through groupOf.
                st.now[parts[1]] = name;
                respond(fd, 204, "");
            }
        } catch (...) {
            respond(fd, 400, R"({"message":"Body invalid"})");
        }
    } else if (parts.size() == 2 && parts[0] == "proxies" && req.method == "GET") {
        // Any tag gets an answer here, with an empty history unless the behaviour scripts one.
        json answer = {{"name", parts[1]}, {"history", json::array()}};
        const json history = st.behaviour.value("history", json::object());
        if (history.contains(parts[1])) answer["history"] = history[parts[1]];
        respond(fd, 200, answer.dump());
    } else if (parts.size() == 3 && parts[0] == "proxies" && parts[2] == "delay" && req.method == "GET") {
        const json delays = st.behaviour.value("delays", json::object());
        const json range = st.behaviour.value("delay_range_ms", json::array());
        // A delay scripted for this very tag goes first, then the range; with neither, the test
        // fails as a timeout.
        if (delays.contains(parts[1])) {
            respond(fd, 200, json{{"delay", delays[parts[1]]}}.dump());
        } else if (range.is_array() && range.size() == 2 && range[0].is_number_integer() && range[1].is_number_integer() &&
                   range[1].get<long long>() >= range[0].get<long long>()) {
            // "delay_range_ms": [low, high]: every other member answers a delay of its
            // own within the range, the same one each time.
            const long long low = range[0].get<long long>(), span = range[1].get<long long>() - low + 1;
            // For the range 50 to 149 the span is 100, so a hash of 1234 answers 50 + 34 = 84. The
            // test above makes the span at least 1, so the remainder is defined.
            respond(fd, 200, json{{"delay", low + (long long)(std::hash<std::string>{}(parts[1]) % size_t(span))}}.dump());
        } else {
            respond(fd, 504, R"({"message":"Timeout"})");
        }
    } else {
        respond(fd, 404, R"({"message":"Resource not found"})");
    }
    ::close(fd);
}

// Accepts until the listener fails with something other than an interrupted call. Without serveApi
// each connection is closed at once: the port is bound and can be connected to, but nothing is
// served.
void acceptLoop(int listenFd, bool serveApi) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (!serveApi) {
            ::close(fd);
            continue;
        }
        // The descriptor now belongs to handle, which closes it. The thread is detached, so a long
        // stream doesn't stop further connections from being accepted.
        std::thread(handle, fd).detach();
    }
}

std::pair<std::string, int> hostPort(const std::string &address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return {"127.0.0.1", 0};
    return {address.substr(0, colon), std::atoi(address.c_str() + colon + 1)};
}

} // namespace

// "_fake" in the document goes before the file. A file that is absent, unparsable or no object
// gives an empty object, so callers can look up members without further checks.
json fakeBehaviour(const json &document, const std::string &configPath) {
    if (document.is_object() && document.contains("_fake") && document["_fake"].is_object()) return document["_fake"];
    std::ifstream in(directoryOf(configPath) + "/fake-core.json");
    if (!in) return json::object();
    try {
        json b = json::parse(in);
        return b.is_object() ? b : json::object();
    } catch (...) {
        return json::object();
    }
}

// An empty result means that everything started. The State is filled first because the threads
// read it as soon as a listener exists, and the cache file is locked before any port is bound, so
// its error is the one reported when both are taken.
std::string startRunServices(const json &document, const std::string &configPath, const std::string &recordPath) {
    auto &st = state();
    const json behaviour = fakeBehaviour(document, configPath);
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.document = document;
        st.behaviour = behaviour;
        st.recordPath = recordPath;
    }
    const json experimental = document.value("experimental", json::object());
    // The cache file, locked for as long as the core runs.
    const json cacheFile = experimental.value("cache_file", json::object());
    if (cacheFile.value("enabled", false)) {
        const std::string path = cacheFile.value("path", std::string("cache.db"));
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for its release.
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return "FATAL[0000] start service: initialize cache-file: timeout";
        // The descriptor stays open (and locked) until the process ends.
    }
    // The mixed inbound.
    if (document.contains("inbounds") && document["inbounds"].is_array()) {
        for (const auto &inbound : document["inbounds"]) {
            if (!inbound.is_object() || inbound.value("type", "") != "mixed") continue;
            std::string error;
            const int fd = listenOn(inbound.value("listen", std::string("127.0.0.1")), inbound.value("listen_port", 0), error);
            if (fd < 0) return "FATAL[0000] start service: start inbound/mixed[" + inbound.value("tag", "") + "]: " + error;
            // False: this listener only occupies the port.
            std::thread(acceptLoop, fd, false).detach();
        }
    }
    // The control API.
    const json clashApi = experimental.value("clash_api", json::object());
    if (clashApi.contains("external_controller")) {
        {
            // Set before the API's listener is opened, so that no request can be checked against
            // an unset secret.
            std::lock_guard<std::mutex> lock(st.mutex);
            st.secret = clashApi.value("secret", std::string());
            st.mode = clashApi.value("default_mode", std::string("rule"));
        }
        const auto [host, port] = hostPort(clashApi["external_controller"].get<std::string>());
        std::string error;
        const int fd = listenOn(host, port, error);
        if (fd < 0) return "FATAL[0000] start service: start clash-server: " + error;
        std::thread(acceptLoop, fd, true).detach();
    }
    return {};
}

// Listeners, the cache lock and the record path stay as they were started. A new document without
// a secret keeps the previous one.
void reloadRunServices(const json &document, const std::string &configPath) {
    auto &st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.document = document;
    // fakeBehaviour doesn't touch State, so calling it under the lock can't deadlock.
    st.behaviour = fakeBehaviour(document, configPath);
    const json clashApi = document.value("experimental", json::object()).value("clash_api", json::object());
    st.secret = clashApi.value("secret", st.secret);
}

} // namespace fakecore
