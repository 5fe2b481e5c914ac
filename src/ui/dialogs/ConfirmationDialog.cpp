#include "ui/dialogs/ConfirmationDialog.h"

#include "presenters/ConfirmationDialogManager.h"
#include "presenters/WaitingRequests.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ConfirmationDialog::ConfirmationDialog(ConfirmationDialogManager* manager, QWidget* parent)
    : SheetDialog(350, parent)
    , m_manager(manager)
    , m_forRequest(WaitingRequests::shared().requestInHand()) {
    setObjectName(QStringLiteral("confirmationDialog"));
    setCancelPath([manager] { manager->cancel(); });

    m_header = DialogParts::header(QStringLiteral("questionmark.circle"), Colors::primary(), QString(), QString());
    column()->addWidget(m_header.widget);

    // Cancel, then a spacer and the main button's slot sharing the free width; without Cancel the main button
    // stands alone in the middle of the row. "Cancel All" comes first while the sheet serves a request handed to the
    // application and others wait behind it.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(Spacing::md));
    m_cancelButton = DialogParts::filledButton(QString(), Colors::bgBody(), QStringLiteral("cancelButton"));
    m_cancelButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spacer = new QWidget;
    m_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_confirmButton = DialogParts::filledButton(QString(), Colors::primary(), QStringLiteral("confirmButton"));
    m_confirmButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_cancelAllButton = DialogParts::cancelAllButton();
    m_cancelAllButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_cancelAllButton, 0, Qt::AlignVCenter);
    row->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    row->addWidget(m_spacer, 1);
    auto* slot = new QHBoxLayout;
    slot->setContentsMargins(0, 0, 0, 0);
    slot->addStretch(1);
    slot->addWidget(m_confirmButton, 0, Qt::AlignVCenter);
    slot->addStretch(1);
    row->addLayout(slot, 1);
    column()->addLayout(row);

    connect(m_confirmButton, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->confirm(); }); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancel(); }); });
    connect(m_cancelAllButton, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancelAll(); }); });
    for (auto signal :
         {&ConfirmationDialogManager::titleChanged, &ConfirmationDialogManager::messageChanged,
          &ConfirmationDialogManager::confirmTitleChanged, &ConfirmationDialogManager::cancelTitleChanged,
          &ConfirmationDialogManager::isDestructiveChanged, &ConfirmationDialogManager::showCancelButtonChanged,
          &ConfirmationDialogManager::showCancelAllChanged})
        connect(manager, signal, this, &ConfirmationDialog::refresh);
    refresh();
}

void ConfirmationDialog::refresh() {
    const bool destructive = m_manager->isDestructive();
    // A failure is told with the error sheet's sign, not a question's mark.
    if (m_manager->isFailure())
        m_header.icon->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), Colors::error());
    else
        m_header.icon->setSymbol(destructive ? QStringLiteral("exclamationmark.triangle")
                                             : QStringLiteral("questionmark.circle"),
                                 destructive ? StandardColors::orange() : Colors::primary());
    m_header.title->setText(m_manager->title());
    m_header.message->setText(m_manager->message());
    setWindowTitle(m_manager->title());

    const bool withCancel = m_manager->showCancelButton();
    m_cancelButton->setText(m_manager->cancelTitle());
    m_cancelButton->setAccessibleName(m_manager->cancelTitle().isEmpty() ? QStringLiteral("Close")
                                                                         : m_manager->cancelTitle());
    m_cancelButton->setVisible(withCancel);
    m_cancelAllButton->setVisible(m_manager->showCancelAll());
    // Alone, the main button's slot fills the row and centres it.
    m_spacer->setVisible(withCancel);
    m_confirmButton->setText(m_manager->confirmTitle());
    DialogParts::setButtonFill(m_confirmButton, destructive ? Colors::error() : Colors::primary());
    // A destructive question opens on Cancel: Return must not be the way into it. Nor into a question that a request
    // from outside raised: a Return typed for another window as the sheet comes up takes Cancel, wherever the focus.
    setInitialFocus((destructive || m_forRequest) && withCancel ? m_cancelButton : nullptr);
    setDefaultButton(m_forRequest && withCancel ? m_cancelButton : m_confirmButton);
    fitToContent();
}
