/*
 * Serves items and their selection marks to a view as a flat list. Each row goes through m_rows to
 * a position in m_all, so the two must always be replaced together. setItems() and setSelection()
 * compare the new state with the old and signal only what differs, storing the new state before
 * rows are reported as changed. The index behind rowOf() is built at the first lookup and stays
 * good until the ids or their order change.
 */
#include "ui/dashboard/ItemListModel.h"

#include <numeric>

ItemListModel::ItemListModel(QObject* parent)
    : QAbstractListModel(parent) {}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has rows only under the invalid root index; an item has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ProtectedItem& item = itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.originalName;
    case Qt::AccessibleTextRole:
        return item.originalName + QStringLiteral(", ") +
               (item.isMounted ? QStringLiteral("unlocked") : QStringLiteral("locked"));
    case ItemRole:
        return QVariant::fromValue(item);
    case IdRole:
        return item.id;
    case SelectedRole:
        return m_selected.contains(item.id);
    case SelectionModeRole:
        return m_isInSelectionMode;
    default:
        return {};
    }
}

QHash<int, QByteArray> ItemListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ItemRole, "item");
    names.insert(IdRole, "id");
    names.insert(SelectedRole, "selected");
    names.insert(SelectionModeRole, "selectionMode");
    return names;
}

int ItemListModel::rowOf(const QString& id) const {
    // Rebuilt at the first lookup after a reset, so a reset that nobody follows with a lookup
    // costs no hashing.
    if (!m_rowOfValid) {
        m_rowOf.clear();
        m_rowOf.reserve(m_rows.size());
        for (int row = 0; row < m_rows.size(); ++row)
            m_rowOf.insert(itemAt(row).id, row);
        m_rowOfValid = true;
    }
    return m_rowOf.value(id, -1);
}

void ItemListModel::emitRowsChanged(int first, int last, const QList<int>& roles) {
    emit dataChanged(index(first), index(last), roles);
}
void ItemListModel::setItems(const QList<ProtectedItem>& items) {
    QList<qsizetype> rows(items.size());
    std::iota(rows.begin(), rows.end(), qsizetype(0));
    setItems(items, std::move(rows));
}

void ItemListModel::setItems(const QList<ProtectedItem>& all, QList<qsizetype> rows) {
    // Compares the ids as shown, row by row. Positions in the engine's list may move without a
    // reset as long as the same ids show in the same order.
    bool sameIds = rows.size() == m_rows.size();
    for (qsizetype row = 0; sameIds && row < rows.size(); ++row)
        sameIds = all.at(rows.at(row)).id == itemAt(int(row)).id;
    if (!sameIds) {
        beginResetModel();
        m_all = all;
        m_rows = std::move(rows);
        m_rowOfValid = false;
        endResetModel();
        return;
    }
    // The same rows: only those whose item changed are told, in runs.
    QList<std::pair<int, int>> runs;
    for (int row = 0; row < rows.size(); ++row) {
        if (all.at(rows.at(row)) == itemAt(row))
            continue;
        // Extends the last run when this row follows it directly: changed rows 2, 3 and 5 give the
        // runs 2 to 3 and 5 to 5.
        if (!runs.isEmpty() && runs.last().second == row - 1)
            runs.last().second = row;
        else
            runs.append({row, row});
    }
    // The comparison above needed the old list through itemAt(), and the slots called below must
    // read the new one, so the swap belongs between them. The id index stays valid, since no id
    // changed its row.
    m_all = all;
    m_rows = std::move(rows);
    for (const auto& [first, last] : std::as_const(runs))
        emitRowsChanged(first, last, {});
}

QList<ProtectedItem> ItemListModel::items() const {
    QList<ProtectedItem> shown;
    shown.reserve(m_rows.size());
    for (const qsizetype row : m_rows)
        shown.append(m_all.at(row));
    return shown;
}

void ItemListModel::setSelection(bool isInSelectionMode, const QSet<QString>& selected) {
    if (isInSelectionMode == m_isInSelectionMode && selected == m_selected)
        return;
    const QList<int> roles{SelectedRole, SelectionModeRole};
    if (isInSelectionMode != m_isInSelectionMode) {
        m_isInSelectionMode = isInSelectionMode;
        // A change of mode alters every row, so one signal spans them all; an empty list has no
        // row to name.
        m_selected = selected;
        if (!m_rows.isEmpty())
            emitRowsChanged(0, int(m_rows.size()) - 1, roles);
        return;
    }
    // Only the rows whose mark changed.
    QSet<QString> changed = selected;
    changed.unite(m_selected);
    // Leaves the ids in exactly one of the two sets: old a, b and new b, c give a, c. intersect()
    // changes its object, hence the copy.
    changed.subtract(QSet<QString>(selected).intersect(m_selected));
    m_selected = selected;
    for (const QString& id : std::as_const(changed)) {
        if (const int row = rowOf(id); row >= 0)
            emitRowsChanged(row, row, roles);
    }
}
