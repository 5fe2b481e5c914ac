/*
 * Keeps a random token in a file and checks presented text against it. read() is the one judge of
 * the file: ensure() writes a new token when read() gives nothing, and matches() reads the file
 * again on each call, so a replaced token counts from the next comparison.
 */
#include "platform/RequestToken.h"

#include "platform/AppError.h"
#include "platform/Crypto.h"
#include "platform/DurableFile.h"
#include "platform/PlatformPaths.h"

#include <QDir>
#include <QFile>

#include <openssl/crypto.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RequestToken {

namespace {

bool wellFormed(const QByteArray& token) {
    if (token.size() != length)
        return false;
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

QString path() {
    return PlatformPaths::configDirectory() + QStringLiteral("/request-token");
}

std::optional<QByteArray> read() {
    // O_NOFOLLOW refuses a symbolic link at the name, and O_NONBLOCK keeps the open from hanging
    // on a FIFO before fstat() can turn it away.
    const int fd = ::open(QFile::encodeName(path()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // One byte more than the 64 digits and a newline: a longer file fills all 66, keeps at least
    // 65 after the chop and is refused, not cut down to a valid token.
    QByteArray content(length + 2, Qt::Uninitialized);
    qsizetype total = 0;
    // A file that others may read (or write) is no secret.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
        while (total < content.size()) {
            const ssize_t got = ::read(fd, content.data() + total, size_t(content.size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }
    }
    ::close(fd);
    content.truncate(total);
    if (content.endsWith('\n'))
        content.chop(1);
    if (!wellFormed(content))
        return std::nullopt;
    return content;
}

void ensure() {
    if (read())
        return;
    if (!QDir().mkpath(PlatformPaths::configDirectory()))
        throw PlatformError(QStringLiteral("Could not create the folder \"%1\"").arg(PlatformPaths::configDirectory()));
    DurableFile file(path(), 0600);
    file.open();
    // 32 random bytes give the 64 digits; read() takes the newline off again.
    file.write(Crypto::generateRandomData(length / 2).toHex() + '\n');
    file.commit();
}

bool matches(const QString& presented) {
    const auto token = read();
    const QByteArray given = presented.toLatin1();
    // Both sizes are checked because the comparison below reads exactly 64 bytes from each side.
    if (!token || presented.size() != length || given.size() != length)
        return false;
    return CRYPTO_memcmp(token->constData(), given.constData(), size_t(length)) == 0;
}

} // namespace RequestToken
