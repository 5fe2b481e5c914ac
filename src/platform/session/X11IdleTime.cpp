/*
 * Asks the X server for its idle time over a connection of its own; open() hands out an object
 * only once connection, extension and reply buffer are all there, so idleMs() uses them without
 * checks.
 */
#include "platform/session/X11IdleTime.h"

#include <QFile>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

struct X11IdleTime::State {
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;

    // Also cleans up after an open() that gave up halfway, hence the null checks.
    ~State() {
        if (info)
            XFree(info);
        if (display)
            XCloseDisplay(display);
    }
};

std::unique_ptr<X11IdleTime> X11IdleTime::open(const QString& display) {
    if (display.isEmpty())
        return nullptr;
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(QFile::encodeName(display).constData());
    if (!state->display)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(state->display, &eventBase, &errorBase))
        return nullptr;
    state->info = XScreenSaverAllocInfo();
    if (!state->info)
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<X11IdleTime> idle(new X11IdleTime);
    idle->m_state = std::move(state);
    return idle;
}

// Defined here because deleting m_state needs the complete State.
X11IdleTime::~X11IdleTime() = default;

std::optional<qint64> X11IdleTime::idleMs() {
    State& state = *m_state;
    // Each query overwrites the one buffer allocated in open().
    if (!XScreenSaverQueryInfo(state.display, DefaultRootWindow(state.display), state.info))
        return std::nullopt;
    return qint64(state.info->idle);
}
