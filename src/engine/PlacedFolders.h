#pragma once

#include "platform/fs/ObjectIdentity.h"

#include <QList>
#include <QString>

#include <optional>

// Where an unlocked item's path stops short, told apart from a drive that is away by what its unlock recorded: the
// folders it placed the plaintext under, each from the root down (as PathObjects walked them).
namespace PlacedFolders {

// The folder of `path` that was renamed or moved (or removed) since the item's unlock placed it under `placedUnder`:
// the first folder of the path that is missing, when the folder above it is the one recorded there and the missing
// one lay on that folder's own file system (a folder, not a drive that was mounted there). Nullopt when nothing is
// missing, nothing was recorded, a folder cannot be looked at, or a drive was taken away.
std::optional<QString> movedFolder(const QString& path, const QList<ObjectIdentity>& placedUnder);

} // namespace PlacedFolders
