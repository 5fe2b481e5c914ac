#include "platform/fs/FolderReach.h"

#include "platform/base/AppError.h"
#include "platform/base/VisiblePath.h"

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
        throw PlatformError::fromErrno(QStringLiteral("Could not open the folder %1").arg(VisiblePath::quoted(folder)),
                                       errno);
    m_path = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
}

FolderReach::~FolderReach() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString FolderReach::entry(const QString& name) const {
    return m_path + QLatin1Char('/') + name;
}
