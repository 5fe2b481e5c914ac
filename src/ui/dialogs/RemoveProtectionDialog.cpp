/*
 * Asks for a yes or no before one item leaves protection. Both buttons close the sheet through
 * closeThen() and then call the presenter, and refresh() rewrites the message when the presenter's
 * item name changes.
 */
#include "ui/dialogs/RemoveProtectionDialog.h"

#include "platform/base/VisiblePath.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/design/Colors.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RemoveProtectionDialog::RemoveProtectionDialog(RemoveProtectionDialogManager* manager, QWidget* parent)
    : SheetDialog(400, parent)
    , m_manager(manager) {
    setObjectName(QStringLiteral("removeProtectionDialog"));
    setWindowTitle(QStringLiteral("Remove Protection"));
    setCancelPath([manager] { manager->cancel(); });

    m_header = DialogParts::header(QStringLiteral("folder.badge.minus"), Colors::primary(),
                                   QStringLiteral("Remove Protection"), QString());
    column()->addWidget(m_header.widget);

    auto* cancel =
        DialogParts::filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    // The brand colour, not the destructive one.
    auto* remove = DialogParts::filledButton(QStringLiteral("Remove Protection"), Colors::primary(),
                                             QStringLiteral("removeButton"));
    column()->addLayout(DialogParts::buttonRow(cancel, remove));

    connect(cancel, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancel(); }); });
    connect(remove, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->remove(); }); });
    // The default button takes Return when no button has the focus; a focused button wins over it
    // in keyPressEvent().
    setDefaultButton(remove);
    // Destructive: the sheet opens on Cancel, so Return there cancels.
    setInitialFocus(cancel);
    connect(manager, &RemoveProtectionDialogManager::itemNameChanged, this, &RemoveProtectionDialog::refresh);
    refresh();
}

// The name passes through VisiblePath::shown() before it is quoted. The parts are joined with +,
// not filled into a pattern, so a "%1" inside a name has no special meaning.
QString RemoveProtectionDialog::message(const QString& itemName) {
    return QStringLiteral("This will restore '") + VisiblePath::shown(itemName) +
           QStringLiteral("' to its original location and remove it from Cobaltwren's protection. Your original "
                          "file will be safely restored.");
}

// The name's length decides how many lines the message wraps to, so a sheet still up is fitted
// again after each change.
void RemoveProtectionDialog::refresh() {
    m_header.message->setText(message(m_manager->itemName()));
    if (!isDismissed())
        fitToContent();
}
