#pragma once

#include <QStringList>

// The life of the process once QApplication exists.
namespace Startup {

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
