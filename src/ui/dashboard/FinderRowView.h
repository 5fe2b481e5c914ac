#pragma once

#include "engine/ProtectedItem.h"
#include "platform/fs/PathObjects.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ActionButton;
class ElidedLabel;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QMenu;
class SheetDialog;
class StatusBadge;
class SymbolView;

// One protected item in the dashboard's list: kind icon, name, the folder that holds it (shortened), the locked or
// unlocked badge, and while the pointer is over it the quick-action buttons. The same actions are in its context
// menu. The row decides when to call the dashboard's callbacks; reveal, copy path, duplicate, move to the Trash and
// the troubleshooting advice it carries out itself, showing their failures in its own error sheet. In selection mode
// a click or Space on the focused row toggles its selection. Screen readers meet a list item named by the item's
// name and state, selectable (and selected) in selection mode.
class FinderRowView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY stateChanged)
    Q_PROPERTY(bool showingCopySuccess READ showingCopySuccess NOTIFY stateChanged)
    Q_PROPERTY(bool showingErrorSheet READ showingErrorSheet NOTIFY stateChanged)

public:
    using Action = std::function<void()>;
    // An act the row asks about first: `shown` holds the objects the item's path named when its first sheet opened,
    // for the act to meet (or none when the dashboard's own sheet is the first the user sees).
    using ShownAction = std::function<void(std::optional<PathObjects> shown)>;

    struct Actions {
        Action onToggleLock;
        // After the remove sheet's "Remove Protection", with the objects taken as that sheet opened.
        ShownAction onRemove;
        Action onRevealInFinder;
        // Unset: the row offers no shred controls. From the row's own sheet with its objects; from the menu without.
        ShownAction onShred;
        Action onSelectionToggle;
        // Unset: the row offers no "Item Details". Also Return or Enter on the focused row outside selection mode.
        Action onShowDetails;
    };

    FinderRowView(const ProtectedItem& item, Actions actions, bool isInSelectionMode, bool isSelected,
                  QWidget* parent = nullptr);
    ~FinderRowView() override;

    // The list hands the row the item as currently published; the row's own state stays.
    void update(const ProtectedItem& item, bool isInSelectionMode, bool isSelected);
    // Reuses the row for another item (the list recycles rows scrolled out of view): its own state starts afresh.
    // Only a row that holds no state is rebound.
    void rebind(const ProtectedItem& item, Actions actions, bool isInSelectionMode, bool isSelected);
    // An open sheet, confirmation or context menu, or the copy notice: the row must stay with its item.
    bool holdsState() const;
    const ProtectedItem& item() const { return m_item; }
    bool isInSelectionMode() const { return m_isInSelectionMode; }
    bool isSelected() const { return m_isSelected; }

    bool isHovered() const { return m_isHovered; }
    bool showingRemoveConfirmation() const { return m_showingRemoveConfirmation; }
    bool showingDeleteConfirmation() const { return m_showingDeleteConfirmation; }
    bool showingErrorSheet() const { return m_showingErrorSheet; }
    bool showingCopySuccess() const { return m_showingCopySuccess; }
    QString errorMessage() const { return m_errorMessage; }

    // In selection mode: asks for the item to join or leave the selection (a click on the row, Space).
    void toggleSelection();

    // The row's own actions.
    void revealInFinder();
    void copyPathToClipboard();
    // A new protected item from this one's content (the engine asks for the master password and the item's own
    // authentication); a failure shows in the row's error sheet.
    void duplicateAsEncryptedCopy();
    // Moves the item's content to the Trash and takes the item out of the list (no control offers it).
    void moveToTrash();
    void showTroubleshootingInfo();

    // The context menu as it would open now (owned by the caller).
    QMenu* buildContextMenu();

    // The symbol of the item's kind and the text of its second line.
    static QString iconName(const ProtectedItem& item);
    static QString fileIconName(const QString& fileName);
    static QString shortenedPath(const QString& originalPath, const QString& homePath);
    static QString troubleshootingAdvice();

signals:
    void stateChanged();
    // Delete or Backspace while the row has the keyboard focus.
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    void setHovered(bool hovered);
    void showRemoveConfirmation();
    void showDeleteConfirmation();
    void showError(const QString& message);
    void placeCopyNotice();
    void setShredButton(bool present);

    ProtectedItem m_item;
    Actions m_actions;
    bool m_isInSelectionMode;
    bool m_isSelected;

    bool m_isHovered = false;
    bool m_showingRemoveConfirmation = false;
    QString m_errorMessage;
    bool m_showingCopySuccess = false;
    bool m_showingDeleteConfirmation = false;
    bool m_showingErrorSheet = false;

    QAbstractButton* m_checkbox;
    SymbolView* m_kindIcon;
    ElidedLabel* m_nameLabel;
    ElidedLabel* m_pathLabel;
    QHBoxLayout* m_trailing;
    StatusBadge* m_badge = nullptr;
    QWidget* m_busyIndicator;
    QWidget* m_actionButtons;
    ActionButton* m_toggleButton = nullptr;
    ActionButton* m_duplicateButton = nullptr;
    ActionButton* m_removeButton = nullptr;
    ActionButton* m_shredButton = nullptr;
    QWidget* m_copyNotice;
    QList<QPointer<SheetDialog>> m_sheets;
    QPointer<QMenu> m_contextMenu;
};
