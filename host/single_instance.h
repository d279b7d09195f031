#pragma once
// One running application per user. The first launch holds a lock and listens on a
// local socket in the user's runtime folder; a later launch finds the lock taken, asks
// the running one to show its window and leaves, instead of starting a second
// application whose start-up would end the first one's core.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's path: the bundle identifier in the user's runtime folder (private
    // to the user), else in the temporary folder with the user id in the name.
    static QString defaultPath();

    explicit SingleInstance(QString path = defaultPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    const QString &path() const { return m_path; }

    // true when this process is the first: it holds the lock and listens from now on.
    bool claim();
    // What a later launch's request runs; answers whether the window is now shown.
    void setShowHandler(std::function<bool()> handler) { m_show = std::move(handler); }

    // A later launch: asks the running application at `path` to show its window (waiting
    // up to `limit` for it to listen and answer); true when it answered that it did.
    static bool askRunningToShow(const QString &path, std::chrono::milliseconds limit);

private:
    void serve(QLocalSocket *socket);

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    std::function<bool()> m_show;
};
