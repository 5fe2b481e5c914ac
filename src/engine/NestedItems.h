#pragma once

#include "engine/ProtectedItem.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Items whose paths lie one inside the other. A folder item's container holds whatever stands inside the folder
// when it is locked, so an inner item's plaintext sealed there would outlive the inner item's own lock or shred.
// New nested pairs are refused; for pairs made before that, each operation is told what stands in its way.
namespace NestedItems {

// Whether `inner` lies strictly inside `outer`, compared by whole components of the cleaned paths:
// "/a/b/c" is inside "/a/b", "/a/bc" is not.
bool isInside(const QString& inner, const QString& outer);

// Why the file or folder at `path` may not be protected beside the listed items: it lies inside a protected
// folder, or (a folder) it holds a protected item. Folders reached through links count as the folders they are.
std::optional<QString> protectRefusal(const QList<ProtectedItem>& items, const QString& path, bool isFolder);

// Why an operation may not work on the listed `entry` now: it lies inside a locked folder item (its path holds
// no more than a placeholder, and the folder's container holds what stood there); an item around it or inside
// it is busy (`claimed`); or, for a lock (`locking`) of a folder, an item inside it is unlocked, whose plaintext
// would be sealed into the folder's container.
std::optional<QString> operationRefusal(const QList<ProtectedItem>& items, const ProtectedItem& entry, bool locking,
                                        const QSet<QString>& claimed);

} // namespace NestedItems
