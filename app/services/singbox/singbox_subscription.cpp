#include "services/singbox/singbox_subscription.h"

#include "config.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/on_worker.h"
#include "services/app_logger.h"
#include "services/log_lines.h"
#include "services/panel/account_service.h"
#include "services/request.h"
#include "services/singbox/net_fetch.h"
#include "services/singbox/parallel_chunks.h"
#include "services/singbox/protocols/node_protocols.h"
#include "services/singbox/singbox_errors.h"
#include "services/singbox/utf8_text.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using nlohmann::json;
using P = ProtoUtils;

namespace {

std::optional<std::optional<QString>> &nodeFilterOverride() {
    static std::optional<std::optional<QString>> value;
    return value;
}

QString nodeFilter() {
    const std::optional<QString> value = nodeFilterOverride() ? *nodeFilterOverride() : config(QStringLiteral("node_filter"));
    return value.value_or(QString());
}

// The panel client's User-Agent once it has been built, else the generic word.
QString userAgent() { return api_config::builtUserAgent().value_or(QStringLiteral("RuvaneClient")); }

// The name filter compiled once per pattern (Perl-compatible syntax, which reads the
// filters written for the ECMAScript syntax the same).
const QRegularExpression &compiledFilter(const QString &pattern) {
    thread_local QRegularExpression compiled;
    if (compiled.pattern() != pattern) {
        compiled = QRegularExpression(pattern);
        compiled.optimize();
    }
    return compiled;
}

// The words of a filter made only of literal words joined by "|" (the built-in one is),
// as UTF-8: a name matches when it holds any of them, which a plain search finds without
// making a text and a match of every name. Nothing for any other pattern.
const std::optional<std::vector<std::string>> &literalWords(const QString &pattern) {
    thread_local std::optional<QString> cachedPattern;
    thread_local std::optional<std::vector<std::string>> words;
    if (cachedPattern == pattern) return words;
    cachedPattern = pattern;
    words.reset();
    if (!pattern.isValidUtf16()) return words;
    std::vector<std::string> found;
    for (const QString &word : pattern.split(QLatin1Char('|'))) {
        if (word.isEmpty()) return words;  // an empty word matches every name
        for (const QChar c : word)
            if (QStringView(u"\\^$.?*+()[]{}").contains(c)) return words;
        found.push_back(word.toStdString());
    }
    words = std::move(found);
    return words;
}

// A subscription body in Base64 (standard or URL-safe, padding optional), white space
// inside skipped, decoded to UTF-8 in one pass; nothing when it is not Base64 of UTF-8 text.
std::optional<std::string> base64Body(const QString &text) {
    // Per ASCII character: its value in either alphabet, else one of these.
    enum : unsigned char { kPad = 64, kSpace = 65, kOther = 66 };
    static constexpr auto values = [] {
        std::array<unsigned char, 128> v{};
        for (auto &x : v) x = kOther;
        for (int i = 0; i < 26; ++i) v[size_t('A' + i)] = (unsigned char)(i), v[size_t('a' + i)] = (unsigned char)(26 + i);
        for (int i = 0; i < 10; ++i) v[size_t('0' + i)] = (unsigned char)(52 + i);
        v['+'] = v['-'] = 62;
        v['/'] = v['_'] = 63;
        v['='] = kPad;
        for (const char c : std::string_view(" \t\n\v\f\r")) v[size_t(c)] = kSpace;
        return v;
    }();
    const auto valueOf = [](char16_t u) -> unsigned char {
        if (u < 128) return values[u];
        return QChar(u).isSpace() ? kSpace : kOther;
    };
    const size_t size = size_t(text.size());
    const char16_t *in = reinterpret_cast<const char16_t *>(text.utf16());
    // A list of links ends the scan at its first line, before the output is allocated.
    for (size_t i = 0; i < std::min<size_t>(size, 64); ++i)
        if (valueOf(in[i]) == kOther) return std::nullopt;

    std::string out(size / 4 * 3 + 3, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    std::uint32_t bits = 0;
    size_t have = 0;   // characters of the current group of four
    size_t count = 0;  // characters of the alphabet
    size_t pad = 0;    // "=" after them
    size_t i = 0;
    while (i < size) {
        // Whole groups of four ASCII characters of the alphabet.
        if (have == 0 && pad == 0) {
            while (i + 4 <= size) {
                const char16_t a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
                if ((a | b | c | d) >= 128) break;
                const unsigned va = values[a], vb = values[b], vc = values[c], vd = values[d];
                if ((va | vb | vc | vd) >= 64) break;
                const std::uint32_t group = va << 18 | vb << 12 | vc << 6 | vd;
                o[0] = (unsigned char)(group >> 16);
                o[1] = (unsigned char)(group >> 8);
                o[2] = (unsigned char)group;
                o += 3;
                i += 4;
                count += 4;
            }
            if (i == size) break;
        }
        const unsigned char v = valueOf(in[i++]);
        if (v < 64) {
            if (pad) return std::nullopt;  // "=" only at the end
            bits = bits << 6 | v;
            ++count;
            if (++have == 4) {
                o[0] = (unsigned char)(bits >> 16);
                o[1] = (unsigned char)(bits >> 8);
                o[2] = (unsigned char)bits;
                o += 3;
                have = 0;
                bits = 0;
            }
        } else if (v == kPad) {
            ++pad;
        } else if (v == kOther) {
            return std::nullopt;
        }
    }
    // At most two "=" after padding the length to a multiple of 4; a lone last character
    // makes no byte.
    const size_t length = count + pad;
    if (pad + ((length + 3) / 4 * 4 - length) > 2) return std::nullopt;
    if (have == 3) {
        *o++ = (unsigned char)(bits >> 10);
        *o++ = (unsigned char)(bits >> 2);
    } else if (have == 2) {
        *o++ = (unsigned char)(bits >> 4);
    }
    out.resize(size_t(o - reinterpret_cast<unsigned char *>(out.data())));
    if (!utf8::isValid(out)) return std::nullopt;
    return out;
}

// The first 100 characters of a text (400 bytes of UTF-8 always hold them).
QString excerpt(std::string_view text) {
    const std::string_view head = text.substr(0, 400);
    return QString::fromUtf8(head.data(), qsizetype(head.size())).left(100);
}

// Redacts every line of an excerpt that holds a link.
QString redactExcerpt(const QString &excerpt) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = excerpt.split(lineBreak);
    for (QString &line : lines)
        if (line.contains(QLatin1String("://"))) line = P::redactLink(line);
    return lines.join(QLatin1Char('\n'));
}

QString networkErrorName(int error) {
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QString::number(error);
}

// GET of the subscription link through the engine's shared fetch: no proxy, default
// certificate checks, the head within the connect limit and the whole body within the
// receive limit, at most kMaxSubscriptionBytes. Failure texts never hold the address.
QCoro::Task<QByteArray> download(QUrl url) {
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent().toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    NetFetchLimits limits;
    limits.response = platform::durations::subscriptionConnectTimeout();
    limits.body = platform::durations::subscriptionReceiveTimeout();
    limits.maxBytes = SingboxSubscription::kMaxSubscriptionBytes;
    NetFetchResult result;
    try {
        auto fetch = netFetch(manager.get(), QStringLiteral("GET"), request, QByteArray(), limits);
        result = co_await std::move(fetch);
    } catch (const NetFetchError &e) {
        switch (e.reason()) {
        case NetFetchError::Reason::sendTimeout:
        case NetFetchError::Reason::headTimeout: throw std::runtime_error("订阅下载失败: 连接超时");
        case NetFetchError::Reason::bodyTimeout: throw std::runtime_error("订阅下载失败: 接收超时");
        case NetFetchError::Reason::tooLarge:
            throw std::runtime_error(QStringLiteral("订阅下载失败: 订阅内容超过 %1 MB 上限")
                                         .arg(SingboxSubscription::kMaxSubscriptionBytes / (1024 * 1024))
                                         .toStdString());
        case NetFetchError::Reason::transport:
            throw std::runtime_error(("订阅下载失败: " + networkErrorName(e.networkError())).toStdString());
        }
        throw;
    }
    if (result.status < 200 || result.status > 299)
        throw std::runtime_error(("订阅下载失败: HTTP " + QString::number(result.status)).toStdString());
    co_return result.body;
}

// Bodies of this many lines and more are read in chunks side by side.
constexpr size_t kChunkedLines = 2000;
constexpr size_t kLinesPerChunk = 1000;

// The records of the links in `text`, one a line, in order. `found` counts the records
// of every chunk read side by side; reading stops once it is past the node cap.
void readLinks(std::string_view text, NodeList &nodes, std::atomic<size_t> &found) {
    // Split on runs of CR/LF by hand: a regular expression is slow for large bodies.
    size_t start = 0;
    while (start < text.size()) {
        const std::string_view rest = text.substr(start);
        size_t end = rest.size();
        if (const void *lf = std::memchr(rest.data(), '\n', rest.size()))
            end = size_t(static_cast<const char *>(lf) - rest.data());
        if (const void *cr = std::memchr(rest.data(), '\r', end)) end = size_t(static_cast<const char *>(cr) - rest.data());
        const std::string_view line = utf8::trimmed(rest.substr(0, end));
        start += end + 1;
        if (line.empty()) continue;
        if (auto node = SingboxSubscription::_parseNodeUriUtf8(line)) {
            nodes.push_back(std::move(*node));
            if (found.fetch_add(1, std::memory_order_relaxed) >= TooManyNodesError::kMaxNodes) return;
        }
    }
}

// Base64 or plain text, one link a line: the records in line order, and the line that
// says what was found. Throws TooManyNodesError, with no line, past the node cap.
NodeList readSubscription(const QString &input, LogLines &log) {
    NodeList nodes;
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty()) return nodes;
    // The links are read as UTF-8, the form the node records keep.
    std::optional<std::string> decoded = base64Body(trimmed);
    std::string_view text = decoded ? utf8::trimmed(*decoded) : std::string_view();
    QByteArray plain;
    if (text.empty()) {
        plain = trimmed.toUtf8();
        text = std::string_view(plain.constData(), size_t(plain.size()));
    }
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    // Room for the records a body may hold, one past the cap at most.
    const auto room = [](size_t count) { return std::min(count, TooManyNodesError::kMaxNodes + 1); };

    // Chunks end after a line feed, so each holds whole lines and the lines of all of
    // them are the lines of the body.
    std::atomic<size_t> found{0};
    const int chunks = parallel_chunks::chunkCount(lines, kChunkedLines, kLinesPerChunk);
    if (chunks == 1) {
        nodes.reserve(room(lines));
        readLinks(text, nodes, found);
    } else {
        std::vector<size_t> bounds{0};
        for (int i = 1; i < chunks; ++i) {
            const size_t at = std::max(bounds.back(), parallel_chunks::chunkRange(text.size(), chunks, i).first);
            const size_t lf = text.find('\n', at);
            bounds.push_back(lf == std::string_view::npos ? text.size() : lf + 1);
        }
        bounds.push_back(text.size());
        std::vector<NodeList> parts(static_cast<size_t>(chunks));
        parallel_chunks::run(chunks, [&](int i) {
            const std::string_view part = text.substr(bounds[size_t(i)], bounds[size_t(i) + 1] - bounds[size_t(i)]);
            parts[size_t(i)].reserve(room(size_t(std::count(part.begin(), part.end(), '\n')) + 1));
            readLinks(part, parts[size_t(i)], found);
        });
        size_t total = 0;
        for (const NodeList &part : parts) total += part.size();
        nodes.reserve(total);
        for (NodeList &part : parts) std::move(part.begin(), part.end(), std::back_inserter(nodes));
    }
    if (found > TooManyNodesError::kMaxNodes) throw TooManyNodesError();

    if (!nodes.empty()) {
        std::vector<std::pair<std::string, int>> counts;
        for (const NodeRecord &node : nodes) {
            // Every parser names its protocol with a text.
            const NodeRecord &value = P::field(node, "protocol");
            const std::string &protocol = value.get_ref<const std::string &>();
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c.first == protocol; });
            if (it == counts.end()) counts.emplace_back(protocol, 1);
            else ++it->second;
        }
        QStringList entries;
        for (const auto &[protocol, count] : counts)
            entries.append(P::qstr(protocol) + QStringLiteral("×") + QString::number(count));
        log.push_back({LogLevel::debug, QStringLiteral("[订阅解析] Base64 → URI 列表, ") + QString::number(nodes.size()) +
                                            QStringLiteral(" 个节点 (") + entries.join(QStringLiteral(", ")) +
                                            QLatin1Char(')')});
    } else {
        log.push_back({LogLevel::warning, QStringLiteral("[订阅解析] 未识别到任何节点 (内容前100字: ") +
                                              logformat::oneLine(redactExcerpt(excerpt(text))) + QLatin1Char(')')});
    }
    return nodes;
}

// The nodes whose names `pattern` does not match, in order; the list unchanged when the
// pattern is empty or does not compile.
NodeList filterByName(NodeList nodes, const QString &pattern, LogLines &log) {
    try {
        if (pattern.isEmpty()) return nodes;
        const QRegularExpression &re = compiledFilter(pattern);
        if (!re.isValid()) return nodes;
        const std::size_t before = nodes.size();
        // Match every name first, so a failing match leaves the list untouched.
        std::vector<bool> keep(before);
        const std::optional<std::vector<std::string>> &words = literalWords(pattern);
        for (std::size_t i = 0; i < before; ++i) {
            const NodeRecord &name = P::field(nodes[i], "name");
            if (words && name.is_string()) {
                const std::string &text = name.get_ref<const std::string &>();
                keep[i] = std::none_of(words->begin(), words->end(),
                                       [&](const std::string &w) { return text.find(w) != std::string::npos; });
            } else {
                keep[i] = !re.match(P::text(name)).hasMatch();
            }
        }
        NodeList kept;
        kept.reserve(before);
        for (std::size_t i = 0; i < before; ++i)
            if (keep[i]) kept.push_back(std::move(nodes[i]));
        if (kept.size() != before) {
            log.push_back({LogLevel::debug, QStringLiteral("[订阅解析] 节点过滤: ") + QString::number(before) +
                                                QStringLiteral(" → ") + QString::number(kept.size()) +
                                                QStringLiteral(" (过滤 ") + QString::number(before - kept.size()) +
                                                QStringLiteral(" 个)")});
        }
        return kept;
    } catch (...) {
        return nodes;
    }
}

// What the worker that reads a downloaded body hands back.
struct ReadOutcome {
    NodeList nodes;
    LogLines log;
};

} // namespace

// ---------------------------------------------------------------------------

QCoro::Task<NodeList> SingboxSubscription::fetchNodes(QString subscriptionUrl, QString uuid) {
    try {
        NodeList nodes = co_await _fetchNativeNodes(uuid);
        if (!nodes.empty()) {
            appLogger().debug(QStringLiteral("[节点获取] 原生接口返回 ") + QString::number(nodes.size()) +
                              QStringLiteral(" 个节点"));
            co_return _applyNameFilter(std::move(nodes));
        }
        appLogger().debug(QStringLiteral("[节点获取] 原生接口无数据，回退订阅链接"));
    } catch (const TooManyNodesError &) {
        // A list past the cap is refused, not replaced by the subscription link's.
        throw;
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("[节点获取] 原生接口失败，回退订阅链接: ") + platform::describeException(e));
    } catch (...) {
        appLogger().debug(QStringLiteral("[节点获取] 原生接口失败，回退订阅链接: unknown error"));
    }
    co_return co_await fetchNodesFromSubscription(subscriptionUrl);
}

QCoro::Task<NodeList> SingboxSubscription::_fetchNativeNodes(QString uuid) {
    auto request = AccountService::fetchServers();
    const json data = co_await std::move(request);
    NodeList nodes;
    if (!data.is_array()) co_return nodes;
    // A list longer than the cap is refused before any of it is converted.
    if (data.size() > TooManyNodesError::kMaxNodes) throw TooManyNodesError();
    nodes.reserve(data.size());
    for (const json &record : data) {
        if (!record.is_object()) continue;
        const auto link = _nativeToUri(uuid, record);
        if (!link) {
            appLogger().warning(QStringLiteral("[节点获取] 跳过不支持的原生节点: type=") +
                                logformat::oneLine(P::textOrNull(P::field(record, "type"))) + QStringLiteral(", version=") +
                                logformat::oneLine(P::textOrNull(P::field(record, "version"))) + QStringLiteral(", name=") +
                                logformat::oneLine(P::textOrNull(P::field(record, "name"))));
            continue;
        }
        auto node = _parseNodeUri(*link);
        if (!node) {
            appLogger().warning(QStringLiteral("[节点获取] 原生节点 URI 解析失败: type=") +
                                logformat::oneLine(P::textOrNull(P::field(record, "type"))) + QStringLiteral(", uri=") +
                                logformat::oneLine(P::redactLink(*link)));
            continue;
        }
        if (P::present(record, "rate")) (*node)["rate"] = P::field(record, "rate");
        nodes.push_back(std::move(*node));
    }
    co_return nodes;
}

std::optional<QString> SingboxSubscription::_nativeToUri(const QString &uuid, const json &record) {
    if (P::text(P::field(record, "host")).isEmpty()) return std::nullopt;
    if (P::text(P::field(record, "port")).isEmpty()) return std::nullopt;
    const NodeProtocol *protocol = node_protocols::forPanelType(P::text(P::field(record, "type")).toLower());
    if (!protocol || !protocol->buildUri) return std::nullopt;
    return protocol->buildUri(uuid, record);
}

std::optional<NodeRecord> SingboxSubscription::_parseNodeUriUtf8(std::string_view link) {
    const NodeProtocol *protocol = node_protocols::forLink(link);
    if (!protocol || !protocol->parseUri) return std::nullopt;
    return protocol->parseUri(link);
}

std::optional<NodeRecord> SingboxSubscription::_parseNodeUri(const QString &link) {
    return P::parseText(link, &SingboxSubscription::_parseNodeUriUtf8);
}

QCoro::Task<NodeList> SingboxSubscription::fetchNodesFromSubscription(QString url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) throw std::runtime_error("订阅地址为空");
    const QUrl address(trimmed, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw std::runtime_error("订阅地址无效: 只支持 http 或 https 链接");

    appLogger().debug(QStringLiteral("[订阅解析] 下载订阅指定订阅链接"));
    const QByteArray body = co_await download(address);
    // A long body is read on a worker thread while the window goes on; the filter is
    // looked up here, and the log lines are written here once the worker is done.
    // A failure comes before any line is made (the lines follow the whole body's reading).
    auto job = [body, pattern = nodeFilter()]() -> ReadOutcome {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(body);
        if (decoder.hasError()) throw std::runtime_error("订阅内容不是有效的 UTF-8 文本");
        ReadOutcome out;
        out.nodes = filterByName(readSubscription(text, out.log), pattern, out.log);
        return out;
    };
    ReadOutcome outcome = co_await platform::onWorker(std::move(job));
    writeLogLines(outcome.log);
    co_return std::move(outcome.nodes);
}

NodeList SingboxSubscription::parseNodesFromSubscriptionText(const QString &input) {
    LogLines log;
    NodeList nodes = readSubscription(input, log);
    writeLogLines(log);
    return nodes;
}

NodeList SingboxSubscription::_applyNameFilter(NodeList nodes) {
    LogLines log;
    NodeList kept = filterByName(std::move(nodes), nodeFilter(), log);
    writeLogLines(log);
    return kept;
}

QString SingboxSubscription::subscriptionUrlWithSuffix(const QString &url) {
    return joinSuffix(url, config(QStringLiteral("sub_suffix")).value_or(QString()));
}

QString SingboxSubscription::joinSuffix(const QString &url, const QString &suffix) {
    if (suffix.isEmpty()) return url;
    QString base = url;
    QString fragment;
    const qsizetype hash = base.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        fragment = base.mid(hash);
        base.truncate(hash);
    }
    QString tail = suffix;
    if (tail.startsWith(QLatin1Char('&')) && !base.contains(QLatin1Char('?'))) tail[0] = QLatin1Char('?');
    return base + tail + fragment;
}

void SingboxSubscription::setNodeFilterForTesting(std::optional<QString> value) { nodeFilterOverride() = std::move(value); }

void SingboxSubscription::resetForTesting() { nodeFilterOverride().reset(); }
