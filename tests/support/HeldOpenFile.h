#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

// Another program holding a file open, as an editor does: a child process named `program` (its /proc comm) that
// opens `path` with `flags` and keeps it open until close() or the end of the object. It can write through its
// descriptor, as the editor's save would.
class HeldOpenFile {
public:
    struct Options {
        // False: the constructor returns while the open may still wait (on a lease); isOpen() tells when it is done.
        bool waitForOpen = true;
        // Once the file is open, the child goes on as this user (and group): another user's program.
        std::optional<uid_t> user;
    };

    HeldOpenFile(const QString& path, int flags, const char* program = "notes-editor")
        : HeldOpenFile(path, flags, program, Options{}) {}

    HeldOpenFile(const QString& path, int flags, const char* program, const Options& options) {
        const QByteArray native = QFile::encodeName(path);
        int toChild[2];
        int toParent[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(toParent, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here: the parent's other threads may have held any lock at the fork.
            // Nothing of the parent's stays open in the child: no other file, and no other child's pipe.
            const unsigned low = unsigned(std::min(toChild[0], toParent[1]));
            const unsigned high = unsigned(std::max(toChild[0], toParent[1]));
            ::close_range(3, low - 1, 0);
            ::close_range(low + 1, high - 1, 0);
            ::close_range(high + 1, ~0U, 0);
            ::prctl(PR_SET_NAME, program, 0, 0, 0);
            const int fd = ::open(native.constData(), flags | O_CLOEXEC);
            bool ok = fd >= 0;
            if (ok && options.user) {
                // The raw calls: the C library's wrappers would signal threads this child does not have.
                ok = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                     ::syscall(SYS_setresgid, *options.user, *options.user, *options.user) == 0 &&
                     ::syscall(SYS_setresuid, *options.user, *options.user, *options.user) == 0;
            }
            const char opened = ok ? 'y' : 'n';
            (void)!::write(toParent[1], &opened, 1);
            // Commands: 'w' + 4-byte length + bytes: replace the content and sync; end of input: exit.
            char command = 0;
            while (::read(toChild[0], &command, 1) == 1) {
                char answer = 'n';
                quint32 length = 0;
                static char data[65536];
                if (command == 'w' && readFully(toChild[0], &length, sizeof length) && length <= sizeof data &&
                    readFully(toChild[0], data, length)) {
                    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, length, 0) == ssize_t(length) && ::fsync(fd) == 0)
                        answer = 'y';
                }
                (void)!::write(toParent[1], &answer, 1);
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_commands = toChild[1];
        m_answers = toParent[0];
        if (m_pid < 0)
            return;
        if (options.waitForOpen)
            isOpen(-1);
    }

    ~HeldOpenFile() { close(); }
    HeldOpenFile(const HeldOpenFile&) = delete;
    HeldOpenFile& operator=(const HeldOpenFile&) = delete;

    bool isHolding() const { return m_holding; }
    // Whether the open is done and the file held, waiting for it up to `timeoutMs` (-1: as long as it takes).
    bool isOpen(int timeoutMs = 0) {
        if (m_holding || m_answers < 0 || m_opened)
            return m_holding;
        pollfd ready{m_answers, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) != 1)
            return false;
        char opened = 0;
        m_opened = true;
        m_holding = ::read(m_answers, &opened, 1) == 1 && opened == 'y';
        return m_holding;
    }
    pid_t pid() const { return m_pid; }

    // Replaces the file's content through the held descriptor and syncs it.
    bool write(const QByteArray& data) {
        if (!m_holding)
            return false;
        const quint32 length = quint32(data.size());
        char answer = 0;
        return ::write(m_commands, "w", 1) == 1 && ::write(m_commands, &length, sizeof length) == sizeof length &&
               ::write(m_commands, data.constData(), length) == ssize_t(length) && ::read(m_answers, &answer, 1) == 1 &&
               answer == 'y';
    }

    // Ends the child, which closes the file, and waits for it.
    void close() {
        if (m_commands >= 0)
            ::close(m_commands);
        m_commands = -1;
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
        if (m_answers >= 0)
            ::close(m_answers);
        m_answers = -1;
        m_holding = false;
        m_opened = false;
    }

private:
    static bool readFully(int fd, void* buffer, size_t size) {
        auto* at = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t got = ::read(fd, at, size);
            if (got <= 0)
                return false;
            at += got;
            size -= size_t(got);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_answers = -1;
    bool m_holding = false;
    bool m_opened = false; // its answer to the open has been read
};
