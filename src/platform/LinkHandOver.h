#pragma once

#include <QString>
#include <QStringList>

// A launch that carries a cobaltwren: link, started by the desktop's handler of those links. Whoever started it may
// wait for its end (xdg-open without a detected desktop runs the handler in the foreground, and a file manager's
// script waits for xdg-open), so such a launch ends as soon as the running instance has the link: the next item of
// a selection then follows at once, in order, into the same instance.
namespace LinkHandOver {

// True when one of the arguments is a cobaltwren: link.
bool holdsLink(const QStringList& arguments);

// Hands `arguments` to the running instance; with none running, first starts `program` with `programArguments`
// detached (input and output on /dev/null) as the instance. True once the instance confirmed receipt; false when
// nothing could be handed over, and the caller goes on as a plain launch.
bool handOver(const QStringList& arguments, const QString& program, const QStringList& programArguments,
              int timeoutMs = 30000);

} // namespace LinkHandOver
