#pragma once

#include "engine/ProtectedItem.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The bar shown in selection mode and while items are selected: "N selected", then Unlock (n), Lock (n), Remove (n),
// Shred (n) and Clear; an action with nothing to act on is disabled.
// It keeps no selection of its own: the host hands it the selected count (ids hidden by the filters included) and
// the selected items that are listed, and runs the actions.
class BulkOperationsToolbar : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    struct Actions {
        Action onBulkUnlock;
        Action onBulkLock;
        Action onBulkRemove;
        // Without it the Shred button is not shown.
        Action onBulkShred;
        Action onClearSelection;
    };

    explicit BulkOperationsToolbar(Actions actions, QWidget* parent = nullptr);

    // The selection to show: the number of selected ids and the selected items of the list.
    void setSelection(int selectedCount, const QList<ProtectedItem>& selectedItems);
    int selectedCount() const { return m_selectedCount; }
    const QList<ProtectedItem>& selectedItems() const { return m_selectedItems; }

    // While a bulk run is on, Unlock, Lock, Remove and Shred do not respond; Clear does.
    void setBulkRunning(bool running);
    bool isBulkRunning() const { return m_bulkRunning; }

    // The locked items (what Unlock works on) and the unlocked ones (Lock), in list order.
    static QList<ProtectedItem> canUnlockItems(const QList<ProtectedItem>& items);
    static QList<ProtectedItem> canLockItems(const QList<ProtectedItem>& items);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* addButton(const QString& objectName, const QString& symbol, const QColor& fill, const QString& hint,
                           const Action& action);
    void refresh();

    Actions m_actions;
    int m_selectedCount = 0;
    QList<ProtectedItem> m_selectedItems;
    bool m_bulkRunning = false;
    QLabel* m_countLabel;
    QPushButton* m_unlock;
    QPushButton* m_lock;
    QPushButton* m_remove;
    QPushButton* m_shred = nullptr;
    QPushButton* m_clear;
};

// The question before a bulk remove, for the shared confirmation sheet. The title keeps "Items" for one item.
struct BulkRemoveConfirmation {
    QString title;
    QString message;
    QString confirmTitle;
    QString cancelTitle;
    bool isDestructive = true;
    bool showCancelButton = true;

    static BulkRemoveConfirmation forCount(qsizetype count);
};
