#pragma once

#include <sys/resource.h>

// The limit of open files; the soft limit is put back as it was when the object goes.
class FileLimit {
public:
    FileLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~FileLimit() { restore(); }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;

    void restore() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    static rlim_t soft() {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur;
    }
    static rlim_t hard() {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_max;
    }
    static bool setSoft(rlim_t value) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = value;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

private:
    struct rlimit m_saved {};
};
