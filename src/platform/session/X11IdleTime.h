#pragma once

#include <QString>

#include <memory>
#include <optional>

// The X server's idle time through its screen-saver extension. Kept apart so that Xlib's macros stay out of
// Qt code.
class X11IdleTime {
public:
    // nullptr when the display cannot be opened or lacks the extension.
    static std::unique_ptr<X11IdleTime> open(const QString& display);
    ~X11IdleTime();
    X11IdleTime(const X11IdleTime&) = delete;
    X11IdleTime& operator=(const X11IdleTime&) = delete;

    // Milliseconds since the last input the server saw, or nullopt when the query fails.
    std::optional<qint64> idleMs();

private:
    X11IdleTime() = default;
    struct State;
    std::unique_ptr<State> m_state;
};
