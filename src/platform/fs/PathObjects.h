#pragma once

#include "platform/fs/ObjectIdentity.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <sys/types.h>

class UniqueFd;

// The objects a path names as it stands now: each folder from the root down to the item's own (symbolic links among
// them followed, as an act on the path would follow them) and the item itself (never followed). Taken when the user
// is asked about a path and taken again after every step the user answers; the act then goes through the item's
// folder as it was opened here (parentFolder()), so that a folder swapped on the path after the last compare cannot
// lead it elsewhere.
class PathObjects {
public:
    // One object as the walk met it: which object (ObjectIdentity's rule), and the mount it was reached through.
    struct Stamp {
        ObjectIdentity object;
        quint64 mount = 0;

        bool operator==(const Stamp& other) const { return object.isSameObject(other.object) && mount == other.mount; }
    };

    // `path` (absolute and clean) as it stands now. A folder that cannot be reached ends the walk there: what is
    // missing is part of what was seen.
    static PathObjects at(const QString& path);
    // at() of each path, in order.
    static QList<PathObjects> atEach(const QStringList& paths);
    // `shown` (taken when the user was asked) if it was taken at `path`; else `path` as it stands now, for an item
    // whose path changed while the user answered.
    static PathObjects shownAt(const std::optional<PathObjects>& shown, const QString& path);
    // The object `name` beside the item, in the folder held here, as it stands there now (no path walked again): for
    // an object this act put into the folder shown. Its path is the folder's path as given here and `name`.
    PathObjects beside(const QByteArray& name) const;

    // The path as it was given.
    QString path() const { return m_path; }
    // Each folder from the root down to the item's own, as walked, and the item (when something stood there).
    const QList<Stamp>& folders() const { return m_folders; }
    const std::optional<Stamp>& item() const { return m_item; }
    // The path the act reaches: the folders above the item resolved, the item's own name as given. Equal to path()
    // unless a folder on the way is a symbolic link.
    QString resolved() const { return m_resolved; }
    bool leadsElsewhere() const { return m_resolved != m_path; }
    // Whether something stands at the path itself.
    bool itemExists() const { return m_item.has_value(); }
    // The item's own name, as the act passes it to the folder.
    QByteArray itemName() const;

    // The item's folder as the walk opened it (O_PATH: for the *at calls, or to be opened again as "."), or -1 when
    // the walk did not reach it. Shared by the copies, open while any of them lives.
    int parentFolder() const;
    // Whether the object open at `fd` is the item as it stood (false when nothing stood there).
    bool isItem(int fd) const;

    // The same objects stand at the path now as when this was taken.
    bool standStill() const { return at(m_path) == *this; }
    // The same, or only the item gone from its folder since (nothing else to act on in its place).
    bool standStillOrItemGone() const;
    // The refusal when they do not: "“<name>” changed after you were asked. Nothing was done."
    QString changedText() const;

    // The same objects; the descriptor that reaches them is not compared.
    bool operator==(const PathObjects& other) const {
        return m_path == other.m_path && m_resolved == other.m_resolved && m_folders == other.m_folders &&
               m_item == other.m_item;
    }

private:
    QString m_path;
    QString m_resolved;
    QList<Stamp> m_folders;
    std::optional<Stamp> m_item;
    std::shared_ptr<const UniqueFd> m_parent;
};
