#pragma once

#include "engine/ProtectedItem.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

// The rows the dashboard's list shows: the filtered, sorted items, and whether each is selected. It holds the
// engine's list (shared, not copied) and the positions in it of the rows. A new list is taken by difference, so
// that a view redraws what changed only: when the same items are shown in the same order, the rows whose item
// changed get dataChanged; any other change resets the model.
class ItemListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ItemRole = Qt::UserRole + 1, // the ProtectedItem
        IdRole,
        SelectedRole,
        SelectionModeRole,
    };

    explicit ItemListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows the items of `all` at the positions `rows`, in that order.
    void setItems(const QList<ProtectedItem>& all, QList<qsizetype> rows);
    // Shows every item of `items`, in its order.
    void setItems(const QList<ProtectedItem>& items);
    // Selection mode and the selected ids (ids of items not shown are kept, they just mark no row).
    void setSelection(bool isInSelectionMode, const QSet<QString>& selected);

    const ProtectedItem& itemAt(int row) const { return m_all.at(m_rows.at(row)); }
    // The shown items, in order.
    QList<ProtectedItem> items() const;
    bool isInSelectionMode() const { return m_isInSelectionMode; }
    bool isSelected(const QString& id) const { return m_selected.contains(id); }
    // The row showing the item with this id, or -1.
    int rowOf(const QString& id) const;

private:
    void emitRowsChanged(int first, int last, const QList<int>& roles);

    QList<ProtectedItem> m_all;
    QList<qsizetype> m_rows;
    bool m_isInSelectionMode = false;
    QSet<QString> m_selected;
    mutable QHash<QString, int> m_rowOf; // built on demand
    mutable bool m_rowOfValid = false;
};
