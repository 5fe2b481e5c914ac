#include "platform/FolderReach.h"

#include "platform/AppError.h"
#include "platform/PathObjects.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FolderReach::FolderReach(const QString& folder)
    : m_path(folder) {
    const QByteArray native = QFile::encodeName(folder);
    if (native.size() <= kLongestDirectPath)
        return;
    // O_PATH: nothing is read through it; it only names the folder. The process id (not "self") keeps the link
    // valid for the tools the app starts on the folder.
    m_fd = ::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder \"%1\"").arg(folder), errno);
    m_path = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
}

FolderReach::FolderReach(const PathObjects& item) {
    const QString folder = item.path().section(QLatin1Char('/'), 0, -2);
    m_fd = item.parentFolder() < 0 ? -1 : ::fcntl(item.parentFolder(), F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0)
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder \"%1\"").arg(folder),
                                       item.parentFolder() < 0 ? ENOENT : errno);
    m_path = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
}

FolderReach::~FolderReach() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString FolderReach::entry(const QString& name) const {
    return m_path + QLatin1Char('/') + name;
}
