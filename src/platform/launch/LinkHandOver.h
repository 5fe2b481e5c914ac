#pragma once

#include "platform/launch/SingleInstance.h"

#include <QString>
#include <QStringList>

#include <optional>

// A launch that carries a cobaltwren: link, started by the desktop's handler of those links, or a request of the
// file-manager entries' helper. Whoever started it may wait for its end (xdg-open without a detected desktop runs
// the handler in the foreground, and a file manager's script waits for its helper), so such a launch ends as soon as
// the running instance has what it carries: the next item of a selection then follows at once, in order, into the
// same instance.
namespace LinkHandOver {

// The command line of the helper's request: PROGRAM --file-manager-request WORD [--from FILEMANAGER]
// [--selection MARK], the path on standard input: its bytes and one line feed, nothing after them (every local user can
// read every command line). Helpers of earlier versions give the path after WORD (PROGRAM --file-manager-request WORD
// PATH [--from FILEMANAGER] [--selection MARK]), and the earliest neither option.
constexpr const char* requestOption = "--file-manager-request";
constexpr const char* fromOption = "--from";
constexpr const char* selectionOption = "--selection";

using Request = SingleInstance::Request;

// The request of a command line that is exactly the helper's, its path read from `input` when the command line does not
// hold it; nothing for any other, or when the path that comes is not one (empty, too long, not ended by a line feed).
std::optional<Request> requestOf(int argc, const char* const* argv, int input = 0);

// True when one of the arguments is a cobaltwren: link.
bool holdsLink(const QStringList& arguments);

// Hands `arguments` to the running instance; with none running, first starts `program` with `programArguments`
// detached (input and output on /dev/null) as the instance. True once the instance confirmed receipt; false when
// nothing could be handed over, and the caller goes on as a plain launch.
bool handOver(const QStringList& arguments, const QString& program, const QStringList& programArguments,
              int timeoutMs = 30000);

// Hands the helper's request to the running instance over its private socket, where it counts as the user's own
// menu action (no link carries it, and nothing of it goes on the instance's command line); with none running, first
// starts `program` as handOver() does (an empty `program`: none is started). False with the reason in `failure`
// when it could not be handed over.
bool handOverRequest(const Request& request, const QString& program, const QStringList& programArguments,
                     int timeoutMs = 30000, QString* failure = nullptr);

} // namespace LinkHandOver
