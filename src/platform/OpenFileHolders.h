#pragma once

#include "platform/AppError.h"

#include <QString>

#include <sys/types.h>

#include <optional>

// Other processes that hold files open for writing, as /proc shows them: a file descriptor whose access mode
// (fdinfo "flags:") is O_WRONLY or O_RDWR. Only processes of our own user are looked at (all readable ones when
// running as root); our own process never counts. Shared writable mappings are not looked at.
namespace OpenFileHolders {

struct Writer {
    pid_t pid = 0;
    QString program; // /proc/<pid>/comm
};

// The first process found holding the regular file at `path`, or any regular file of the folder tree at `path`,
// open for writing. Files are matched by device and inode, so a file renamed or reached through another name
// counts; symbolic links are not followed.
std::optional<Writer> writerOf(const QString& path);

} // namespace OpenFileHolders

// A lock refused because another program holds a file of the item open for writing: sealing it now would leave
// that program writing into the object swapped away, and its writes would be lost.
class HeldOpenError : public AppError {
public:
    HeldOpenError(const QString& itemName, const QString& program);

    const QString& itemName() const { return m_itemName; }
    const QString& program() const { return m_program; }

private:
    QString m_itemName;
    QString m_program;
};
