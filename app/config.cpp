/*
 * Answers configuration lookups from a string table built once on demand, and keeps a separate
 * JSON object for settings that arrive at run time. The first lookup copies the generated table,
 * turns the values of the listed keys into plain text and lays the test overrides on top; later
 * lookups read that finished map. The two stores never mix: config() does not consult
 * remoteConfig(), and merging into the latter leaves the table alone.
 */
#include "config.h"

#include "config/config_table.h"
#include "platform/json_parse.h"
#include "platform/test_hooks.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace {

// The keys whose built-in values are stored hidden.
const QSet<QString> &hiddenKeys() {
    // Decides which values table() decodes. A "~" value under a key that is absent here is handed
    // out in its stored form, so the list has to keep pace with the generated table.
    static const QSet<QString> keys = {
        QStringLiteral("dns_api_list"), QStringLiteral("oss_api_list"), QStringLiteral("fallback_api"),
        QStringLiteral("crisp_id"),     QStringLiteral("api_secret"),   QStringLiteral("update_url"),
        QStringLiteral("website_url")};
    return keys;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequences.
bool isValidUtf8(const QByteArray &bytes) {
    // Unsigned bytes are needed for the comparisons: as signed char, a byte from 0x80 up would be
    // negative and pass for ASCII.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte sets how many bytes follow, its own payload bits, and the smallest code
        // point that needs this length. C3 A9 starts with cp = 3 and one byte to follow, which
        // makes (3 << 6) | 0x29 = 0xE9.
        int extra;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            // A continuation byte in lead position, or a lead byte from F8 up, ends here.
            return false;
        }
        // i + extra is the index of the last byte of the sequence, so it must lie below n; this
        // comes before the loop that reads those bytes.
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Values of the JSON file named by QELM_CONFIG (test builds only).
QHash<QString, QString> environmentOverrides() {
    QHash<QString, QString> values;
    const auto override = platform::testOverride("QELM_CONFIG");
    if (!override) return values;
    const QString &path = *override;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("QELM_CONFIG: cannot read %s", qPrintable(path));
        return values;
    }
    // Text that does not parse becomes a JSON null, so it takes the same "not an object" path as a
    // file holding, say, a list.
    const nlohmann::json doc = platform::parseJson(file.readAll().toStdString()).value_or(nullptr);
    if (!doc.is_object()) {
        qWarning("QELM_CONFIG: %s is not a JSON object", qPrintable(path));
        return values;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // One unusable value costs only its own key; the remaining entries still apply.
        if (!it.value().is_string()) {
            qWarning("QELM_CONFIG: value of %s is not a text; ignored", it.key().c_str());
            continue;
        }
        values.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    }
    return values;
}

// The table sits behind a reference to an optional so that resetConfigForTesting() can empty it;
// "not built yet" stays distinct from "built but empty".
std::optional<QHash<QString, QString>> &builtTable() {
    static std::optional<QHash<QString, QString>> table;
    return table;
}

const QHash<QString, QString> &table() {
    auto &t = builtTable();
    if (!t) {
        QHash<QString, QString> map;
        for (const auto &[k, v] : builtInConfigTable()) {
            const QString key = QString::fromUtf8(k);
            const QString value = QString::fromUtf8(v);
            map.insert(key, hiddenKeys().contains(key) ? _deobfuscate(value) : value);
        }
        const auto overrides = environmentOverrides();
        // Overrides go in last so that they win, and they may add new keys. They are taken
        // literally, so one that begins with "~" is not decoded.
        for (auto it = overrides.begin(); it != overrides.end(); ++it) map.insert(it.key(), it.value());
        t = std::move(map);
    }
    return *t;
}

} // namespace

// Returns a copy, so a result stays valid after the table is reset.
std::optional<QString> config(const QString &key) {
    const auto &t = table();
    const auto it = t.constFind(key);
    if (it == t.constEnd()) return std::nullopt;
    return *it;
}

QString configOr(const QString &key, const QString &fallback) { return config(key).value_or(fallback); }

// A missing key is nullopt, which never equals a string: this gives false and configIsNotFalse()
// gives true. The comparison is case-sensitive, so "True" does not switch anything on.
bool configIsTrue(const QString &key) { return config(key) == QStringLiteral("true"); }

bool configIsNotFalse(const QString &key) { return config(key) != QStringLiteral("false"); }

nlohmann::json &remoteConfig() {
    static nlohmann::json map = nlohmann::json::object();
    return map;
}

void updateRemoteConfig(const nlohmann::json &map) {
    if (!map.is_object() || map.empty()) return;
    // The merge is one level deep: a nested object replaces the earlier one whole, and a null is
    // stored as a value instead of removing the key.
    for (auto it = map.begin(); it != map.end(); ++it) remoteConfig()[it.key()] = it.value();
}

QString _deobfuscate(const QString &value) {
    if (!value.startsWith(QLatin1Char('~'))) return value;
    const QString text = value.mid(1);
    // Standard Base64 with its "=" padding: whole groups of four.
    static const QRegularExpression base64Re(QStringLiteral("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"));
    // Checked first because fromBase64() by default skips invalid characters and would return
    // bytes for damaged text.
    if (!base64Re.match(text).hasMatch()) return value;
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    const auto &mask = obfuscationTable();
    // The 16-byte mask repeats, so byte 16 meets mask[0] again. XOR is its own inverse, so the
    // same step produces the stored bytes from the plain ones.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(uchar(bytes[i]) ^ mask[size_t(i % 16)]);
    // Tested before the conversion, since fromUtf8() would put replacement characters in place of
    // bad bytes without reporting it.
    if (!isValidUtf8(bytes)) return value;
    return QString::fromUtf8(bytes);
}

void resetConfigForTesting() {
    builtTable().reset();
    // Assigns into the existing object, so references obtained from remoteConfig() earlier stay
    // valid and see it empty.
    remoteConfig() = nlohmann::json::object();
}
