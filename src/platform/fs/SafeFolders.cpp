/*
 * Climbs from an open folder to the root, one ".." at a time, and stops at the first folder whose
 * owner or mode lets another user alter it. Owner and mode come from fstat on a held O_PATH
 * descriptor, and unsafe() judges them, asking isOwnGroup() only when the group may write. A
 * failed lookup ends the walk with a finding, never with nullopt.
 */
#include "platform/fs/SafeFolders.h"

#include "platform/base/UniqueFd.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SafeFolders {

namespace {

// The group `gid` is this user's alone: its primary group, listing no other member.
bool isOwnGroup(gid_t gid) {
    if (gid != ::getegid())
        return false;
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    group entry{};
    group* found = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found)
        return false;
    long passwdSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> passwdBuffer(passwdSize > 0 ? size_t(passwdSize) : 16384);
    passwd self{};
    passwd* me = nullptr;
    while (::getpwuid_r(::geteuid(), &self, passwdBuffer.data(), passwdBuffer.size(), &me) == ERANGE)
        passwdBuffer.resize(passwdBuffer.size() * 2);
    // An empty list passes. With no passwd entry for this user, any listed member counts as
    // somebody else.
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (!me || std::strcmp(*member, me->pw_name) != 0)
            return false;
    }
    return true;
}

std::optional<Unsafe> unsafe(const struct stat& st, int levelsUp) {
    const uid_t self = ::geteuid();
    if (st.st_uid != self && st.st_uid != 0)
        return Unsafe{levelsUp, true, st.st_uid};
    // Tested before the write bits, so a root-owned /tmp with mode 1777 passes although everyone
    // may write there.
    if (st.st_mode & S_ISVTX)
        return std::nullopt;
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !isOwnGroup(st.st_gid)))
        return Unsafe{levelsUp, false, st.st_uid};
    return std::nullopt;
}

} // namespace

std::optional<Unsafe> firstOthersCanChange(int folder) {
    UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0;; ++level) {
        struct stat st {};
        if (current.get() < 0 || ::fstat(current.get(), &st) != 0)
            return Unsafe{level, false, 0};
        if (auto found = unsafe(st, level))
            return found;
        // Opened relative to the held descriptor, so the walk follows the real parents and needs
        // no path text.
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (parent.get() < 0 || ::fstat(parent.get(), &above) != 0)
            return Unsafe{level + 1, false, 0};
        // The root is its own parent.
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino)
            return std::nullopt;
        current = std::move(parent);
    }
}

} // namespace SafeFolders
