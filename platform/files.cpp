#include "platform/files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FileWriteError failure(const char *step, const QString &path, int error) {
    return FileWriteError(QStringLiteral("FileSystemException: cannot %1 %2: %3")
                              .arg(QString::fromLatin1(step), path, QString::fromLocal8Bit(std::strerror(error)))
                              .toStdString());
}

// Creates the sibling file and gives its descriptor; `name` receives its path.
int createSibling(const QString &path, const QString &temporary, mode_t mode, QByteArray &name) {
    if (temporary.isEmpty()) {
        name = QFile::encodeName(path) + ".tmp-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC); // created 0600
        if (fd < 0) throw failure("create", QFile::decodeName(name), errno);
        return fd;
    }
    name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600);
    if (fd < 0) throw failure("create", temporary, errno);
    return fd;
}

// Flushes the directory of `path`, so that a rename in it reaches the disk. A folder
// that may not be read, or whose file system cannot flush folders, is passed over.
void flushFolderOf(const QString &path) {
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES) return;
        throw failure("open the folder of", path, errno);
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL) throw failure("flush the folder of", path, error);
}

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode, const QString &temporary) {
    QByteArray name;
    int fd = createSibling(path, temporary, mode, name);
    const QString sibling = QFile::decodeName(name);
    // After a failed step: the sibling closed and removed, the step's error thrown.
    auto abandon = [&](const char *step, const QString &subject) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(name.constData());
        return failure(step, subject, error);
    };
    // Until the content is complete the sibling is readable by the owner only; then it
    // gets the mode asked for, whatever the process's umask.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw abandon("write", sibling);
        }
        done += n;
    }
    if (::fchmod(fd, mode) != 0) throw abandon("set the mode of", sibling);
    if (::fsync(fd) != 0) throw abandon("flush", sibling);
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw abandon("close", sibling);
    if (::rename(name.constData(), QFile::encodeName(path).constData()) != 0) throw abandon("replace", path);
    flushFolderOf(path);
}

void writePrivateFile(const QString &path, const QByteArray &bytes) { writeFileAtomically(path, bytes, 0600); }

} // namespace platform
