#pragma once
// The fake core run by another local user, for the checks that the client leaves other
// users' processes alone however much their command lines look like its own. The tests
// run as root, which may start a process as "nobody".

#include <QProcess>
#include <QString>

class OtherUserCore {
public:
    // Runs `core` (the fake core) as nobody (user and group 65534, no other groups) with
    // "run -c <folder>/other-user.json", a document of its own that records into
    // <folder>/other-user.jsonl. The core, `folder` and the folders above them up to
    // `top` (a test's temporary folder) are opened to every user for reading and
    // entering. started() tells whether the core itself runs.
    OtherUserCore(const QString &core, const QString &folder, const QString &top);
    // Kills it.
    ~OtherUserCore();
    OtherUserCore(const OtherUserCore &) = delete;
    OtherUserCore &operator=(const OtherUserCore &) = delete;

    // Waits until the start has become the core, run as nobody, or has failed.
    bool started();
    qint64 pid() const { return m_process.processId(); }
    // Whether it runs and has taken no signal but a probe sent now: a signal sent before
    // (by a sweep) is taken first or has ended it, so this waits for the probe or the end.
    bool untouched();

private:
    bool running() const { return m_process.state() == QProcess::Running; }
    QStringList recorded() const;

    QString m_core;
    QString m_record;
    QProcess m_process;
};
