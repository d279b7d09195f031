#pragma once
// The browser of a test: every address handed to it goes to `take`, whose answer says
// whether the browser took it (a browser that fails to open answers false). And what a
// test needs for the private pages that stand in for an address with a secret.

#include "platform/url_opener.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <functional>
#include <string>
#include <utility>

#include <sys/stat.h>

class FakeBrowser final : public platform::UrlOpener {
public:
    explicit FakeBrowser(std::function<bool(const QUrl &)> take) : m_take(std::move(take)) {}

protected:
    bool hand(const QUrl &url) override { return m_take(url); }

private:
    std::function<bool(const QUrl &)> m_take;
};

// The user's runtime folder, where the private pages go, made for the test's lifetime as
// the desktop makes it (owner-only) below `parent`.
class TestRuntimeFolder {
public:
    explicit TestRuntimeFolder(const QString &parent) : m_path(parent + QStringLiteral("/run")) {
        QDir().mkpath(m_path);
        ::chmod(QFile::encodeName(m_path).constData(), 0700);
        m_env.set("XDG_RUNTIME_DIR", QFile::encodeName(m_path));
    }
    QString path() const { return m_path; }

private:
    QString m_path;
    ScopedEnv m_env;
};

// Whether `handed` (what a browser was given) is a private page in `folder`, readable by
// its owner only, that forwards to `target`.
inline bool isPrivatePageForwardingTo(const QString &handed, const QString &folder, const std::string &target) {
    const QUrl page(handed);
    if (!page.isLocalFile() || QFileInfo(page.toLocalFile()).path() != folder) return false;
    struct stat st{};
    if (::stat(QFile::encodeName(page.toLocalFile()).constData(), &st) != 0 || (st.st_mode & 0777) != 0600) return false;
    QFile f(page.toLocalFile());
    return f.open(QIODevice::ReadOnly) &&
           f.readAll().contains(QByteArray("<meta http-equiv=\"refresh\" content=\"0; url=") +
                                QByteArray::fromStdString(target) + "\">");
}
