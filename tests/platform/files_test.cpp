/*
 * Checks that files are written whole, with the exact mode asked for, and that a failed write
 * leaves the old state. Each test prepares what lies at the target or its sibling, calls
 * writePrivateFile or writeFileAtomically, and then looks at content, mode and leftovers in the
 * folder. Links to a file outside that folder show whether a write went through a link.
 */
#include "platform/files.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using platform::FileWriteError;
using platform::writeFileAtomically;
using platform::writePrivateFile;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The ASSERT leaves only this helper, not the test that called it.
void writePlain(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Looks at the entry itself and does not follow a link; 0 stands for no entry and passes as no
// file type.
mode_t modeOf(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class FilesTest : public AppTest {
protected:
    QString dir() const { return env.path() + QStringLiteral("/files"); }
    QString file() const { return dir() + QStringLiteral("/secret.json"); }
    void SetUp() override { QDir().mkpath(dir()); }
    // Everything in the folder besides `expected`: leftovers of a write.
    QStringList others(const QStringList &expected) const {
        // Hidden and System are needed to list dot files and broken links too.
        QStringList names = QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &e : expected) names.removeAll(e);
        return names;
    }
};

TEST_F(FilesTest, APrivateFileIsWholeOwnerOnlyAndLeavesNothingBehind) {
    struct Case {
        const char *name;
        // Puts in place what the write will find at the path.
        std::function<void(const QString &path)> before;
    };
    const QString victim = env.path() + QStringLiteral("/victim");
    const std::vector<Case> cases = {
        {"new file", [](const QString &) {}},
        {"readable by all before", [](const QString &p) {
             // If the old bytes were overwritten in place without truncating, their longer tail
             // would remain.
             writePlain(p, "old and longer than the new content");
             ::chmod(QFile::encodeName(p).constData(), 0644);
         }},
        {"a link to another file", [&victim](const QString &p) {
             writePlain(victim, "not to be touched");
             QFile::link(victim, p);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the result of the case before; for a link this removes the link and not its
        // target.
        QFile::remove(file());
        c.before(file());
        writePrivateFile(file(), "{\"node\":\"secret\"}");
        EXPECT_EQ(contentOf(file()), QByteArray("{\"node\":\"secret\"}"));
        EXPECT_TRUE(S_ISREG(modeOf(file())));
        // The mask drops the file type and keeps the permission bits along with setuid, setgid and
        // sticky.
        EXPECT_EQ(modeOf(file()) & 07777, 0600u);
        EXPECT_EQ(others({"secret.json"}), QStringList());
    }
    // Checked after the loop, since the link case is the one that creates this file.
    EXPECT_EQ(contentOf(victim), QByteArray("not to be touched"));
}

TEST_F(FilesTest, TheModeAskedForHoldsWhateverTheUmask) {
    // Under this umask a file created with 0644 would end up as 0600, so the mode has to be set
    // apart from creation. The umask holds for the whole process and is put back right after the
    // write.
    const mode_t old = ::umask(077);
    writeFileAtomically(file(), "rule set", 0644);
    ::umask(old);
    EXPECT_EQ(modeOf(file()) & 07777, 0644u);
}

TEST_F(FilesTest, ANamedSiblingIsReplacedEvenWhenItIsALink) {
    const QString victim = env.path() + QStringLiteral("/victim");
    writePlain(victim, "not to be touched");
    const QString sibling = file() + QStringLiteral(".new");
    QFile::link(victim, sibling);
    // The last argument names the file written first and then moved over the target; opening the
    // link found there would have changed the victim.
    writeFileAtomically(file(), "core", 0644, sibling);
    EXPECT_EQ(contentOf(file()), QByteArray("core"));
    // Both checks are needed: exists() follows a link and is false for a broken one, while
    // isSymLink() sees the link itself.
    EXPECT_FALSE(QFileInfo::exists(sibling) || QFileInfo(sibling).isSymLink());
    EXPECT_EQ(contentOf(victim), QByteArray("not to be touched"));
}

TEST_F(FilesTest, AFailedWriteThrowsAndKeepsTheOldFile) {
    // The folder is missing: nothing can be created.
    EXPECT_THROW(writePrivateFile(dir() + QStringLiteral("/missing/secret.json"), "x"), FileWriteError);

    // The target is a folder that holds something: the rename fails after the sibling
    // was written, which must then be gone.
    QDir().mkpath(file() + QStringLiteral("/inside"));
    // Caught by hand because the message is checked as well: it has to name the target, not the
    // sibling.
    try {
        writePrivateFile(file(), "x");
        ADD_FAILURE() << "no failure";
    } catch (const FileWriteError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("FileSystemException: cannot replace ") + file()))
            << e.what();
    }
    EXPECT_TRUE(QFileInfo(file()).isDir());
    EXPECT_EQ(others({"secret.json"}), QStringList());
}
