/*
 * Walks a folder tree with an explicit stack of open directory streams and adds up path lengths in
 * bytes instead of building paths. The walk ends with true at the first entry over the limit, with
 * false once the stack is empty, or with an exception. The stack owns its streams, so whatever
 * leaves the walk early has to close them first.
 */
#include "platform/FolderDepth.h"

#include "platform/AppError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderDepth {

namespace {

struct Level {
    DIR* stream;
    qsizetype length; // bytes of the folder's path
};

// Callers pass the folder the walk began at, so the message names that one even when a deeper
// folder failed.
[[noreturn]] void fail(const QString& folder, int error) {
    throw PlatformError::fromErrno(QStringLiteral("Could not read \"%1\"").arg(folder), error);
}

} // namespace

bool reachesPast(const QString& folder, qsizetype limit) {
    const QByteArray top = QFile::encodeName(folder);
    if (top.size() > limit)
        return true;
    // Depth first, one open stream per level: a tree may be at most limit / 2 levels deep before its path is too
    // long, so the streams held stay few.
    std::vector<Level> levels;
    const auto closeAll = [&] {
        for (const Level& level : levels)
            ::closedir(level.stream);
        levels.clear();
    };
    const int fd = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(folder, errno);
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        // Saved first, as close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        fail(folder, error);
    }
    levels.push_back({stream, top.size()});
    while (!levels.empty()) {
        Level& level = levels.back();
        // readdir() returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(level.stream);
        if (!entry) {
            if (errno != 0) {
                const int error = errno;
                closeAll();
                fail(folder, error);
            }
            ::closedir(level.stream);
            levels.pop_back();
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The 1 is the slash: "cde" in a folder of 4 bytes gives 4 + 1 + 3 = 8.
        const qsizetype length = level.length + 1 + qsizetype(std::strlen(entry->d_name));
        if (length > limit) {
            closeAll();
            return true;
        }
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems leave the type out; an entry that fstatat() cannot examine counts as
        // no folder.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder =
                ::fstatat(::dirfd(level.stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        // Only a folder has entries further down.
        if (!isFolder)
            continue;
        // Opened by name relative to its parent's stream, so no full path is needed.
        const int child =
            ::openat(::dirfd(level.stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            const int error = errno;
            closeAll();
            fail(folder, error);
        }
        DIR* childStream = ::fdopendir(child);
        if (!childStream) {
            const int error = errno;
            ::close(child);
            closeAll();
            fail(folder, error);
        }
        // This may move the stack's storage, so `level` must not be used afterwards.
        levels.push_back({childStream, length});
    }
    return false;
}

} // namespace FolderDepth
