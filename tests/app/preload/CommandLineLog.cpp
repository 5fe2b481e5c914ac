// Loaded into every process that the file-manager entries' test starts (LD_PRELOAD): at its start, each program notes
// its own command line and environment, as every local user could read them under /proc, in the folder named by
// COBALTWREN_COMMAND_LINE_LOG: "<parent pid>-<pid>-<n>.cmdline" and ".environ", n counting the programs one process
// became. Plain system calls only: it runs before anything else of the program, sanitizers included.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

char g_buffer[256 * 1024];

// Copies /proc/self/<name> into a new file at `path`; false when the file exists already.
bool copyProcFile(const char* name, const char* path) {
    const int out = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    char source[64];
    std::snprintf(source, sizeof source, "/proc/self/%s", name);
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        ssize_t got = 0;
        while ((got = ::read(in, g_buffer, sizeof g_buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0 && ::write(out, g_buffer, size_t(got)) != got)
                break;
        }
        ::close(in);
    }
    ::close(out);
    return true;
}

__attribute__((constructor)) void noteCommandLine() {
    const char* folder = std::getenv("COBALTWREN_COMMAND_LINE_LOG");
    if (!folder || !*folder)
        return;
    const int saved = errno;
    char path[4096];
    for (int n = 0; n < 100; ++n) {
        std::snprintf(path, sizeof path, "%s/%d-%d-%d.cmdline", folder, int(::getppid()), int(::getpid()), n);
        if (copyProcFile("cmdline", path)) {
            std::snprintf(path, sizeof path, "%s/%d-%d-%d.environ", folder, int(::getppid()), int(::getpid()), n);
            copyProcFile("environ", path);
            break;
        }
        if (errno != EEXIST)
            break;
    }
    errno = saved;
}

} // namespace
