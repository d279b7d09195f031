#include "panel/fake_panel.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fakepanel {

namespace {

bool iequals(const std::string &a, const std::string &b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts matter too: tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string base64Encode(const std::string &bytes) {
    // Each group of three bytes, the last one filled up, becomes four characters; the extra byte
    // is for the NUL that EVP_EncodeBlock writes. The resize then drops that NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

// Gives nothing for text that cannot be base64, which is how a plain JSON body is told from an
// encrypted one: a brace or a quote is enough to refuse it. Whitespace is dropped first, so
// wrapped lines are accepted.
std::optional<std::string> base64Decode(const std::string &text) {
    std::string t;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) t.push_back(c);
    if (t.empty() || t.size() % 4 != 0) return std::nullopt;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
    std::string out(t.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(t.data()), int(t.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes. "QQ==" decodes to 3 bytes, and taking off the
    // two pads leaves the single byte "A".
    size_t pad = 0;
    if (t.size() >= 1 && t[t.size() - 1] == '=') ++pad;
    if (t.size() >= 2 && t[t.size() - 2] == '=') ++pad;
    out.resize(size_t(n) - pad);
    return out;
}

// The 32 bytes are the key size of AES-256. The salt, round count and hash must be the same on
// both sides, or the client and the panel derive different keys from one password.
std::string deriveKey(const std::string &password, const std::string &salt) {
    std::string key(32, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.data()),
                      int(salt.size()), 10000, EVP_sha256(), 32, reinterpret_cast<unsigned char *>(key.data()));
    return key;
}

// One routine for both directions of AES-256-CBC. The key must have 32 bytes and the IV 16, since
// OpenSSL reads that many from the pointers without knowing the string sizes. Any failing step,
// such as bad padding when decrypting, gives nothing.
std::optional<std::string> aes(bool encrypting, const std::string &key, const std::string &iv, const std::string &in) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough: 16 bytes of input encrypt to 32.
    std::string out(in.size() + 32, '\0');
    int len1 = 0, len2 = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.data());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.data());
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, v, encrypting ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len1,
                               reinterpret_cast<const unsigned char *>(in.data()), int(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(size_t(len1 + len2));
    return out;
}

// A self-signed certificate for 127.0.0.1 / localhost, valid for a day.
struct Credentials {
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
};

Credentials makeCertificate() {
    Credentials c;
    c.key = EVP_EC_gen("P-256");
    if (!c.key) throw std::runtime_error("fake panel: key generation failed");
    c.cert = X509_new();
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(c.cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.cert));
    BN_free(bn);
    // Starting an hour ago tolerates a client clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.cert), 24 * 3600);
    X509_set_pubkey(c.cert, c.key);
    X509_NAME *name = X509_get_subject_name(c.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Fake Panel Test"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(c.cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate is its own issuer here as well. Its public key must already be set, because
    // the "hash" key identifier is computed from it.
    X509V3_set_ctx(&v3, c.cert, c.cert, nullptr, nullptr, 0);
    // CA:TRUE and keyCertSign let a client load this very certificate as its trusted root. The
    // alternative name carries the address as an IP entry, which is what clients compare when they
    // connect to an IP address.
    const std::pair<int, const char *> exts[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto &[nid, value] : exts) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (ext) {
            // X509_add_ext stores a copy, so the extension is freed here.
            X509_add_ext(c.cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // change after it would make the certificate invalid.
    if (X509_sign(c.cert, c.key, EVP_sha256()) <= 0) throw std::runtime_error("fake panel: signing failed");
    return c;
}

// Shuts the accepted socket of a connection down, so the client sees the connection
// end without any answer bytes.
void cutConnection(int localPort, int remotePort) {
    // Finds the socket among the process's open descriptors by its pair of ports. A client in the
    // same process is not hit by mistake, since its own socket has the two ports the other way
    // round.
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent *entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // Skips the standard streams, and also "." and "..", which atoi turns into 0.
        if (fd <= 2) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0) continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        const auto *l4 = reinterpret_cast<sockaddr_in *>(&local);
        const auto *p4 = reinterpret_cast<sockaddr_in *>(&peer);
        if (ntohs(l4->sin_port) == localPort && ntohs(p4->sin_port) == remotePort) {
            ::shutdown(fd, SHUT_RDWR);
            // The descriptor is shut down but not closed: the server still owns it and closes it
            // itself.
            break;
        }
    }
    closedir(dir);
}

// Whether binding 127.0.0.1:port fails because something else holds the address.
bool portInUse(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return false;
    const int yes = 1;
    // Set as on the server's own socket, so an address merely lingering from an earlier connection
    // does not count as taken.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only EADDRINUSE counts; a bind refused for another reason, such as a port needing
    // privileges, gives false.
    const bool taken = ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(sock);
    return taken;
}

std::string makeTempDir() {
    // mkdtemp replaces the six X's in the string itself and creates the directory for its owner
    // only.
    std::string pattern = (std::filesystem::temp_directory_path() / "fake-panel-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("fake panel: no temporary directory");
    return pattern;
}

} // namespace

// ---- Answer / Request ----

Answer Answer::json(const nlohmann::json &body, int status) {
    Answer a;
    a.status = status;
    a.body = body.dump();
    return a;
}

// Wraps the payload in the "data" member, so a list [1] is sent as {"data":[1]}.
Answer Answer::data(const nlohmann::json &payload) { return json(nlohmann::json{{"data", payload}}); }

Answer Answer::text(std::string body, int status, std::string contentType) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

// The other members are left at their defaults, as the request handler returns before it uses
// them.
Answer Answer::closed() {
    Answer a;
    a.closeConnection = true;
    return a;
}

// Gives the first match, ignoring case. A missing header and an empty one both give "", and
// hasHeader tells them apart.
std::string Request::header(const std::string &name) const {
    for (const auto &[k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

bool Request::hasHeader(const std::string &name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return iequals(h.first, name); });
}

// Names are matched exactly, and the first of several wins: "a=1&a=2" gives "1".
std::string Request::param(const std::string &name) const {
    for (const auto &[k, v] : params)
        if (k == name) return v;
    return {};
}

// ---- FakePanel ----

FakePanel::FakePanel() : FakePanel(Options{}) {}

// Sets the server up completely, binds the port and only then starts the thread, so the port is
// known before any request arrives. Throws std::runtime_error when the certificate or the port
// cannot be had.
FakePanel::FakePanel(Options options) : m_options(std::move(options)) {
    // Writing to a connection cut on purpose must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (m_options.tls) {
        Credentials cred = makeCertificate();
        m_tempDir = makeTempDir();
        m_caFile = m_tempDir + "/ca.pem";
        // The certificate is written out so that clients can be told to trust it; the key stays in
        // memory.
        FILE *f = std::fopen(m_caFile.c_str(), "w");
        if (!f) throw std::runtime_error("fake panel: cannot write the certificate");
        PEM_write_X509(f, cred.cert);
        std::fclose(f);
        m_server = std::make_unique<httplib::SSLServer>(cred.cert, cred.key);
        // The TLS context keeps its own references, so these can be released.
        X509_free(cred.cert);
        EVP_PKEY_free(cred.key);
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // One request per connection, or stopping waits for idle keep-alive connections.
    m_server->set_keep_alive_max_count(1);
    m_server->set_keep_alive_timeout(1);
    m_server->set_read_timeout(2, 0);
    // A delayed or gated request keeps its worker thread busy for the whole wait; a pool this
    // large leaves threads for other requests meanwhile.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // A port that another program listens on is refused: the library's own choice of
    // SO_REUSEPORT would let a second server listen beside the first.
    m_server->set_socket_options([](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    auto handle = [this](const httplib::Request &req, httplib::Response &res) {
        Request r;
        r.method = req.method;
        r.path = req.path;
        if (const auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
        // Decoded parameters in the order of the query text.
        size_t pos = 0;
        // Text is split before it is decoded, so an encoded "%26" inside a value does not start a
        // new parameter. Empty parts are skipped and a name without "=" gets an empty value:
        // "a=1&&b" gives a=1 and b="".
        while (pos <= r.query.size() && !r.query.empty()) {
            const size_t amp = r.query.find('&', pos);
            const std::string part = r.query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
            if (!part.empty()) {
                const size_t eq = part.find('=');
                const std::string k = part.substr(0, eq);
                const std::string v = eq == std::string::npos ? std::string() : part.substr(eq + 1);
                r.params.emplace_back(httplib::detail::decode_url(k, true), httplib::detail::decode_url(v, true));
            }
            if (amp == std::string::npos) break;
            pos = amp + 1;
        }
        for (const auto &[k, v] : req.headers) {
            // httplib adds the socket addresses as pseudo headers.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
            r.headers.emplace_back(k, v);
        }
        r.body = req.body;
        r.plainBody = req.body;
        // The secret is copied once per request, so the answer is encrypted with the same one that
        // the body was decrypted with even if setSecret is called in between.
        std::string secret;
        {
            std::lock_guard lock(m_mutex);
            secret = m_options.secret;
        }
        if (!secret.empty() && !req.body.empty()) {
            // A body that does not decrypt is kept as it came and is not marked as encrypted, so
            // plain requests work with a secret set.
            if (auto plain = decrypt(req.body, secret)) {
                r.plainBody = *plain;
                r.bodyWasEncrypted = true;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            // Logged before the answer is worked out, so a caller can already see a request that
            // is still delayed or held at a gate.
            m_log.push_back(r);
        }

        Answer a = answerFor(r);
        if (a.delay.count() > 0) waitFor(a.delay);
        // The gate polls this function to learn that the panel is stopping; otherwise a gate never
        // opened would keep the worker thread, and with it stop(), waiting.
        if (a.gate) a.gate->pass([this] {
            std::lock_guard lock(m_mutex);
            return m_stopping;
        });
        if (a.closeConnection) {
            cutConnection(req.local_port, req.remote_port);
            // A provider that returns false makes the library give up the response, which fits the
            // socket already being shut down.
            res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink &) { return false; });
            return;
        }
        res.status = a.status;
        for (const auto &[k, v] : a.headers) res.set_header(k, v);
        std::string body = a.body;
        // An empty body stays empty, and an answer marked plain goes out readable even with a
        // secret set. Encrypted bodies are base64, hence text/plain in place of the answer's own
        // type.
        if (!secret.empty() && !a.plainInEncryptedMode && !body.empty()) {
            body = encrypt(body, secret);
            res.set_content(body, "text/plain");
        } else {
            res.set_content(body, a.contentType);
        }
    };
    // The library accepts every path and answerFor does the routing, so routes can change while
    // the server runs.
    const std::string any = ".*";
    m_server->Get(any, handle);
    m_server->Post(any, handle);
    m_server->Put(any, handle);
    m_server->Patch(any, handle);
    m_server->Delete(any, handle);
    m_server->Options(any, handle);

    if (m_options.port > 0) {
        m_port = m_server->bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1;
        // The second bind only serves to word the error; other failures fall through to the
        // general message below.
        if (m_port <= 0 && portInUse(m_options.port))
            throw std::runtime_error("fake panel: port " + std::to_string(m_options.port) + " on 127.0.0.1 is in use");
    } else {
        m_port = m_server->bind_to_any_port("127.0.0.1");
    }
    if (m_port <= 0) throw std::runtime_error("fake panel: cannot bind 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits up to about a second (500 times 2 ms) for the accept loop to run, so a caller can
    // normally use the panel at once.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakePanel::~FakePanel() {
    // The server thread must be joined before the members it uses are destroyed.
    stop();
    if (!m_tempDir.empty()) {
        std::error_code ec;
        // The error code form does not throw on a failed removal, as a destructor must not.
        std::filesystem::remove_all(m_tempDir, ec);
    }
}

void FakePanel::stop() {
    {
        // The flag is set under the lock so that a waiting thread cannot miss it, and the lock is
        // let go before the join because running requests still need it. Later calls return at
        // once.
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
    }
    // Wakes the requests sleeping in waitFor; without this, stopping would last as long as the
    // longest delay.
    m_stopCv.notify_all();
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

void Gate::open() {
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_opened.notify_all();
}

bool Gate::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

// Lets a caller see how many requests are at the gate before opening it.
int Gate::holding() const {
    std::lock_guard lock(m_mutex);
    return m_holding;
}

void Gate::pass(const std::function<bool()> &stopping) {
    std::unique_lock lock(m_mutex);
    ++m_holding;
    // Looks at `stopping` now and then: it is the panel's, under the panel's own lock.
    while (!m_opened.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_open; })) {
        // The gate's lock is released around the call, so the gate's and the panel's locks are
        // never held together here and cannot deadlock.
        lock.unlock();
        const bool stop = stopping();
        lock.lock();
        if (stop) break;
    }
    --m_holding;
}

void FakePanel::waitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(m_mutex);
    // Sleeps for the delay, or less when the panel stops. The wait gives up the lock, so other
    // requests go on.
    m_stopCv.wait_for(lock, d, [this] { return m_stopping; });
}

std::string FakePanel::url() const {
    return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void FakePanel::on(const std::string &method, const std::string &path, Answer answer) {
    // A sequence of one, whose last answer repeats, so the route gives this answer each time.
    onSequence(method, path, {std::move(answer)});
}

void FakePanel::onSequence(const std::string &method, const std::string &path, std::vector<Answer> answers) {
    std::lock_guard lock(m_mutex);
    Route r;
    r.sequence = std::move(answers);
    // Replaces the whole route, including a handler set earlier and the position reached in an old
    // sequence.
    m_routes[{method, path}] = std::move(r);
}

void FakePanel::onHandler(const std::string &method, const std::string &path, Handler handler) {
    std::lock_guard lock(m_mutex);
    Route r;
    r.handler = std::move(handler);
    m_routes[{method, path}] = std::move(r);
}

void FakePanel::remove(const std::string &method, const std::string &path) {
    std::lock_guard lock(m_mutex);
    m_routes.erase({method, path});
}

void FakePanel::setDefault(Answer answer) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(answer);
}

void FakePanel::setSecret(std::string secret) {
    std::lock_guard lock(m_mutex);
    m_options.secret = std::move(secret);
}

// The method and path must match exactly; the query plays no part. An unknown route gets the
// default answer if one is set, else a 404.
Answer FakePanel::answerFor(const Request &request) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_routes.find({request.method, request.path});
        if (it == m_routes.end()) {
            if (m_default) return *m_default;
            return Answer::json({{"message", "not found"}}, 404);
        }
        Route &route = it->second;
        if (!route.handler) {
            if (route.sequence.empty()) return Answer::json({{"message", "not found"}}, 404);
            // The last answer repeats once the sequence is used up: with answers A and B, the
            // calls get A, B, B and so on.
            const size_t i = std::min(route.next, route.sequence.size() - 1);
            if (route.next < route.sequence.size()) ++route.next;
            return route.sequence[i];
        }
        handler = route.handler;
    }
    // Called without the lock, on a copy, so a handler may itself call the panel's methods or
    // replace its own route. Handlers can run on several threads at once and must guard their own
    // data.
    return handler(request);
}

std::vector<Request> FakePanel::requests() const {
    std::lock_guard lock(m_mutex);
    // Copied under the lock, so the caller's list does not change as more requests come in.
    return m_log;
}

std::vector<Request> FakePanel::requests(const std::string &method, const std::string &path) const {
    std::lock_guard lock(m_mutex);
    std::vector<Request> out;
    for (const auto &r : m_log)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

size_t FakePanel::count(const std::string &method, const std::string &path) const {
    return requests(method, path).size();
}

size_t FakePanel::count() const {
    std::lock_guard lock(m_mutex);
    return m_log.size();
}

void FakePanel::clearRequests() {
    std::lock_guard lock(m_mutex);
    // Only the log is emptied; routes keep their position in their sequences.
    m_log.clear();
}

// The result is base64 of salt, IV and ciphertext, in that order, which decrypt relies on. Salt
// and IV are fresh each time, so the same text never looks alike: "{}" becomes 16 + 16 + 16 bytes,
// 64 characters.
std::string FakePanel::encrypt(const std::string &plain, const std::string &password) {
    std::string salt(16, '\0'), iv(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), 16);
    RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), 16);
    auto cipher = aes(true, deriveKey(password, salt), iv, plain);
    if (!cipher) throw std::runtime_error("fake panel: encryption failed");
    return base64Encode(salt + iv + *cipher);
}

std::optional<std::string> FakePanel::decrypt(const std::string &data, const std::string &password) {
    auto raw = base64Decode(data);
    // 16 bytes of salt and 16 of IV must be followed by at least one byte of ciphertext.
    if (!raw || raw->size() < 33) return std::nullopt;
    return aes(false, deriveKey(password, raw->substr(0, 16)), raw->substr(16, 16), raw->substr(32));
}

// ---- scenarios ----

Answer answerFromJson(const nlohmann::json &script) {
    // Absent members keep the defaults, and a script that is not an object gives a default answer.
    // A member of the wrong type, such as a text for "status", throws.
    Answer a;
    if (!script.is_object()) return a;
    a.status = script.value("status", 200);
    if (script.contains("body")) {
        const auto &b = script["body"];
        // A text body is sent exactly as written, which allows a script to send broken JSON; any
        // other value is serialized.
        if (b.is_string()) {
            a.body = b.get<std::string>();
            a.contentType = "text/plain";
        } else {
            a.body = b.dump();
        }
    }
    // Read after the body so that it overrides the type chosen there.
    if (script.contains("contentType")) a.contentType = script["contentType"].get<std::string>();
    if (script.contains("headers") && script["headers"].is_object())
        for (auto it = script["headers"].begin(); it != script["headers"].end(); ++it)
            a.headers.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
    a.delay = std::chrono::milliseconds(script.value("delayMs", 0));
    a.closeConnection = script.value("close", false);
    a.plainInEncryptedMode = script.value("plain", false);
    return a;
}

// Adds to what the panel already has: routes not named in the scenario stay, and of two entries
// for the same method and path the later one counts.
void applyScenario(FakePanel &panel, const nlohmann::json &scenario) {
    if (scenario.contains("secret") && scenario["secret"].is_string()) panel.setSecret(scenario["secret"].get<std::string>());
    if (scenario.contains("default")) panel.setDefault(answerFromJson(scenario["default"]));
    if (!scenario.contains("routes") || !scenario["routes"].is_array()) return;
    for (const auto &route : scenario["routes"]) {
        const std::string method = route.value("method", std::string("GET"));
        const std::string path = route.value("path", std::string("/"));
        if (route.contains("sequence") && route["sequence"].is_array()) {
            std::vector<Answer> seq;
            for (const auto &s : route["sequence"]) seq.push_back(answerFromJson(s));
            panel.onSequence(method, path, std::move(seq));
        } else {
            // Without a sequence, the route object is itself the answer, with its status and body
            // beside the path.
            panel.on(method, path, answerFromJson(route));
        }
    }
}

} // namespace fakepanel
