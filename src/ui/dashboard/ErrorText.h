#pragma once

#include <QString>

struct ProtectedItem;

#include <exception>
#include <optional>

namespace ErrorText {

// What the user is told about a failed operation: the error's message. With `silentWhenCancelled`, the engine's
// cancelled authentication tells nothing (the user chose to stop).
std::optional<QString> reportable(std::exception_ptr error, bool silentWhenCancelled);

// What brings back an item whose container is missing, when a recovery backup of it is in the synced folder: "A
// recovery backup of “notes.txt” is in the synced folder: Recover Files restores it, with your master password, into a
// folder you choose." Nothing for an item whose container is not missing, or that has no such backup.
std::optional<QString> backupAdvice(const ProtectedItem& item);

// The title of the button that takes the user to Recover Files.
inline QString recoverFilesTitle() {
    return QStringLiteral("Recover Files");
}

} // namespace ErrorText
