#pragma once

#include <QStringList>

// The life of the process once QApplication exists.
namespace Startup {

// What the process sets for itself before anything else runs: its soft limit of open files raised to the hard one
// (see OpenFileLimit), and no longer dumpable, so that no other process of the user reads its memory (passwords,
// keys) or reopens through /proc/<pid>/fd a plain file an operation still holds, and no core dump holds a password.
// The process's own /proc/self stays open to it. Returns false when the process could not be made non-dumpable.
bool prepareProcess();

// Becomes the user's one running instance and runs the application until it quits; a later launch hands
// `arguments` to the running instance instead and ends. When the process cannot make sure that it is the only
// instance (no private runtime folder, no socket), a second engine could work on the same items at the same time:
// the user is told why in a window (objectName "singleInstanceFailure") and the process ends with 1 before the
// engine exists. A later launch whose arguments the running instance does not take (too long, no answer) says why
// in a window (objectName "forwardFailure") and ends with 1. Returns the exit code.
int run(const QStringList& arguments);

// A request of the file-manager entries that the running instance did not take: said in a window (objectName
// "forwardFailure"). Returns the exit code, 1.
int tellRequestNotHandedOver(const QString& reason);

} // namespace Startup
