#pragma once

#include <unistd.h>

#include <utility>

// A descriptor with one owner, closed when the owner goes. The close's result is not looked at: where it matters
// (a written file), the caller takes the descriptor with release() and closes it itself.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept
        : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    // Hands the descriptor on (to a DIR stream, a queue, a close whose result counts); this one then owns nothing.
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any, and takes `fd`.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0)
            ::close(old);
    }

private:
    int m_fd;
};
