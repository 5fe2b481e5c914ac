/*
 * Shows how much is selected and which actions are open to it, and passes each click to a callback
 * given by the host. The host feeds it through setSelection() and setBulkRunning(), which store
 * the state and call refresh(). That one method sets the count label and the text, visibility and
 * enabled state of the action buttons, so new state must go through it to be seen. Unlock and Lock
 * count listed items by mount state, while Remove and Shred use the separate selected count. The
 * confirmation texts at the end stand apart from the widget.
 */
#include "ui/dashboard/BulkOperationsToolbar.h"

#include "ui/design/BodyFilledButtonStyle.h"
#include "ui/design/Colors.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <utility>

namespace {

// Returns copies in the order given, so the input list is untouched and the result may be empty.
QList<ProtectedItem> withMounted(const QList<ProtectedItem>& items, bool mounted) {
    QList<ProtectedItem> result;
    for (const ProtectedItem& item : items) {
        if (item.isMounted == mounted)
            result << item;
    }
    return result;
}

} // namespace

BulkOperationsToolbar::BulkOperationsToolbar(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions)) {
    // The buttons copy their callbacks while they are built here, so changing m_actions afterwards
    // would not change what a click does.
    setObjectName(QStringLiteral("bulkOperationsToolbar"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::bgPanel());
    setPalette(palette);
    // The fixed vertical policy keeps the bar at its hinted height when the window has room to
    // spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->setSpacing(16);

    auto* count = new QHBoxLayout;
    count->setSpacing(8);
    auto* check = new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, Colors::primary());
    check->setObjectName(QStringLiteral("selectionCountIcon"));
    count->addWidget(check);
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("selectionCountLabel"));
    m_countLabel->setFont(Typography::body());
    foregroundColor(m_countLabel, Colors::textPrimary());
    count->addWidget(m_countLabel);
    layout->addLayout(count);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    const auto add = [&](QPushButton* button) {
        buttons->addWidget(button);
        return button;
    };
    m_unlock = add(addButton(QStringLiteral("bulkUnlockButton"), QStringLiteral("lock.open.fill"), Colors::success(),
                             QStringLiteral("Unlocks the selected locked items"), m_actions.onBulkUnlock));
    m_lock = add(addButton(QStringLiteral("bulkLockButton"), QStringLiteral("lock.fill"), Colors::warning(),
                           QStringLiteral("Locks the selected unlocked items"), m_actions.onBulkLock));
    m_remove = add(addButton(QStringLiteral("bulkRemoveButton"), QStringLiteral("minus.circle.fill"), Colors::warning(),
                             QStringLiteral("Removes protection from the selected items"), m_actions.onBulkRemove));
    // Without the callback no button is made and m_shred stays null, which refresh() has to check
    // before using it.
    if (m_actions.onBulkShred) {
        m_shred = add(addButton(QStringLiteral("bulkShredButton"), QStringLiteral("trash.fill"), Colors::error(),
                                QStringLiteral("Securely deletes the selected items"), m_actions.onBulkShred));
    }
    layout->addLayout(buttons);

    // Clear has neither symbol nor count. Its text is set once here, and refresh() never touches
    // it, which is why it still responds during a bulk run.
    m_clear = addButton(QStringLiteral("clearSelectionButton"), QString(), withOpacity(Colors::textSecondary(), 0.3),
                        QStringLiteral("Clears the selection"), m_actions.onClearSelection);
    m_clear->setText(QStringLiteral("Clear"));
    m_clear->setAccessibleName(QStringLiteral("Clear"));
    layout->addWidget(m_clear);

    // Gives the buttons their first texts; with no selection yet, Unlock and Lock start hidden and
    // Remove starts disabled.
    refresh();
}

// The button comes back without a parent or text: the caller adds it to a layout, which gives it a
// parent, and the text follows from refresh() or, for Clear, from the constructor.
QPushButton* BulkOperationsToolbar::addButton(const QString& objectName, const QString& symbol, const QColor& fill,
                                              const QString& hint, const Action& action) {
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleDescription(hint);
    // The style draws the label white; the size is the default control text of the window.
    button->setFont(Typography::scaledFont(Typography::subheadlineSize));
    if (!symbol.isEmpty()) {
        button->setIcon(Icons::icon(symbol, StandardColors::white()));
        button->setIconSize(QSize(14, 14));
    }
    buttonStyle(button, BodyFilledButtonStyle{fill, 8, 0.06});
    // The callback is captured by value, so the click does not rely on the reference passed in. An
    // empty one is ignored, as calling it would throw.
    connect(button, &QPushButton::clicked, this, [action] {
        if (action)
            action();
    });
    return button;
}

// The two arguments may disagree. With 5 ids selected but 3 items listed, 2 of them mounted, the
// bar reads "5 selected", Unlock (1), Lock (2), Remove (5), and Shred (5) if present.
void BulkOperationsToolbar::setSelection(int selectedCount, const QList<ProtectedItem>& selectedItems) {
    m_selectedCount = selectedCount;
    m_selectedItems = selectedItems;
    refresh();
}

void BulkOperationsToolbar::setBulkRunning(bool running) {
    // An unchanged state returns early and spares the refresh.
    if (m_bulkRunning == running)
        return;
    m_bulkRunning = running;
    refresh();
}

QList<ProtectedItem> BulkOperationsToolbar::canUnlockItems(const QList<ProtectedItem>& items) {
    // Not mounted means locked, so these are the items that can be unlocked; canLockItems() takes
    // the rest, and an item is never in both.
    return withMounted(items, false);
}

QList<ProtectedItem> BulkOperationsToolbar::canLockItems(const QList<ProtectedItem>& items) {
    return withMounted(items, true);
}

void BulkOperationsToolbar::refresh() {
    m_countLabel->setText(QStringLiteral("%1 selected").arg(m_selectedCount));
    // The visible text is set first because the accessible name is read back from it, count
    // included. Visibility and enabling are separate: Unlock and Lock disappear at 0, Remove and
    // Shred stay in place but disabled, and a bulk run disables all four without hiding them.
    const auto set = [this](QPushButton* button, const QString& text, qsizetype count, bool shown) {
        button->setText(text.arg(count));
        button->setAccessibleName(button->text());
        button->setVisible(shown);
        // Nothing to act on at a count of 0 (the bar shows from the start of selection mode).
        button->setEnabled(!m_bulkRunning && count > 0);
    };
    // Counted from the listed items alone, so a selection made up of hidden ids shows neither
    // Unlock nor Lock.
    const qsizetype unlockable = canUnlockItems(m_selectedItems).size();
    const qsizetype lockable = canLockItems(m_selectedItems).size();
    set(m_unlock, QStringLiteral("Unlock (%1)"), unlockable, unlockable > 0);
    set(m_lock, QStringLiteral("Lock (%1)"), lockable, lockable > 0);
    set(m_remove, QStringLiteral("Remove (%1)"), m_selectedCount, true);
    if (m_shred)
        set(m_shred, QStringLiteral("Shred (%1)"), m_selectedCount, true);
}

void BulkOperationsToolbar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The hairline along the top edge.
    QPainter painter(this);
    // Half a logical pixel is one device pixel at a display scale of 2. It is drawn over the
    // background, which Qt has already filled because of autoFillBackground.
    painter.fillRect(QRectF(0, 0, width(), 0.5), withOpacity(Colors::bgPanel(), 0.5));
}

// Fills in the four texts and leaves both flags at their default of true. A count of 3 gives the
// title "Remove Protection from 3 Items"; the count is not checked, so asking only when something
// is selected is up to the caller.
BulkRemoveConfirmation BulkRemoveConfirmation::forCount(qsizetype count) {
    BulkRemoveConfirmation texts;
    texts.title = QStringLiteral("Remove Protection from %1 Items").arg(count);
    texts.message = QStringLiteral("This will restore all selected items to their original locations and remove them "
                                   "from Cobaltwren's protection. Your original files will NOT be deleted.");
    texts.confirmTitle = QStringLiteral("Remove Protection");
    texts.cancelTitle = QStringLiteral("Cancel");
    return texts;
}
