/*
 * Opens the token file once, judges its type, owner and content through that one descriptor, and
 * unlinks the name only while it still leads to the same inode; a failure on the way ends
 * silently.
 */
#include "app/RequestToken.h"

#include "platform/store/PlatformPaths.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RequestToken {

namespace {

bool isToken(const QByteArray& content) {
    if (content.size() != length + 1 || !content.endsWith('\n'))
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        const char c = content.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

QString path() {
    return PlatformPaths::configDirectory() + QStringLiteral("/request-token");
}

void removeLeftOver() {
    const QByteArray native = QFile::encodeName(path());
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO at the name
    // from blocking it.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    // One byte more than a token with its line break (65), so a longer file fills all 66 and fails
    // the size check in isToken().
    QByteArray content(length + 2, Qt::Uninitialized);
    qsizetype total = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        while (total < content.size()) {
            const ssize_t got = ::read(fd, content.data() + total, size_t(content.size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }
    }
    content.truncate(total);
    // The very file read: another one put at the name meanwhile stays.
    struct stat now {};
    if (isToken(content) && ::lstat(native.constData(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        ::unlink(native.constData());
    ::close(fd);
}

} // namespace RequestToken
