/*
 * Asks for one of two ways to protect new items and passes the answer to the presenter. Each
 * button closes the sheet through closeThen() and then runs the matching presenter method.
 * Meanwhile askReader() waits for the fingerprint check and disables that row if the reader cannot
 * be used, and refresh() follows the presenter's title and question.
 */
#include "ui/dialogs/ProtectionMethodDialog.h"

#include "platform/desktop/BiometricAuthenticator.h"
#include "presenters/ProtectionMethodDialogManager.h"
#include "presenters/WaitingRequests.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ProtectionMethodDialog::ProtectionMethodDialog(ProtectionMethodDialogManager* manager, QWidget* parent)
    : SheetDialog(400, parent)
    , m_manager(manager) {
    setObjectName(QStringLiteral("protectionMethodDialog"));
    // Captures the presenter itself and not the sheet: the base class destructor can run this path
    // when the members of this class are already gone.
    setCancelPath([manager] { manager->cancel(); });

    // The question names the items when the choice is for several.
    m_header = DialogParts::header(QStringLiteral("lock.shield.fill"), Colors::primary(), QString(), QString());
    column()->addWidget(m_header.widget);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(int(Spacing::md));
    auto* password = new ChoiceRow(QStringLiteral("key.fill"), QStringLiteral("Password Protection"),
                                   QStringLiteral("Secure with a custom password"));
    password->setObjectName(QStringLiteral("passwordProtectionButton"));
    auto* touchID = new ChoiceRow(QStringLiteral("touchid"), QStringLiteral("Fingerprint Protection"),
                                  QStringLiteral("Secure with biometric authentication"));
    touchID->setObjectName(QStringLiteral("touchIDProtectionButton"));
    m_touchID = touchID;
    rows->addWidget(password);
    rows->addWidget(touchID);
    column()->addLayout(rows);

    auto* cancel =
        DialogParts::filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    auto* cancelAll = DialogParts::cancelAllButton();
    cancelAll->setVisible(manager->showCancelAll());
    // The stretches at both ends keep the buttons centred, whether one or two are showing.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(int(Spacing::md));
    buttons->addStretch();
    buttons->addWidget(cancelAll);
    buttons->addWidget(cancel);
    buttons->addStretch();
    column()->addLayout(buttons);

    // Each control closes the sheet first, then runs its callback.
    connect(password, &QAbstractButton::clicked, this,
            [this] { closeThen([this] { m_manager->passwordProtection(); }); });
    connect(touchID, &QAbstractButton::clicked, this,
            [this] { closeThen([this] { m_manager->touchIDProtection(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancel(); }); });
    connect(cancelAll, &QPushButton::clicked, this, [this] { closeThen([this] { m_manager->cancelAll(); }); });
    connect(manager, &ProtectionMethodDialogManager::showCancelAllChanged, this, [this, cancelAll] {
        cancelAll->setVisible(m_manager->showCancelAll());
        if (!isDismissed())
            fitToContent();
    });
    // The choices are equals and Return takes the focused one; a request from outside opens on Cancel instead, so that
    // a Return typed for another window as the sheet comes up chooses nothing.
    if (WaitingRequests::shared().requestInHand())
        setDefaultButton(cancel);
    connect(manager, &ProtectionMethodDialogManager::titleChanged, this, &ProtectionMethodDialog::refresh);
    refresh();
    // Started last: a QCoro task runs at once up to its first suspension, and its later steps use
    // m_touchID and the finished layout. The returned task is dropped; the coroutine goes on by
    // itself.
    askReader(this);
}

// Static, with a QPointer kept in the coroutine, because the sheet may be closed and deleted
// during the wait. self is then null and no member is touched.
QCoro::Task<> ProtectionMethodDialog::askReader(QPointer<ProtectionMethodDialog> self) {
    bool usable = false;
    try {
        usable = co_await BiometricAuthenticator::shared().canEvaluate();
    } catch (...) {
        // A check that throws counts as an unusable reader, so the fingerprint row is disabled and
        // the password row remains.
        usable = false;
    }
    if (!self || usable)
        co_return;
    // Offered only while it can work: without a reader or an enrolled finger the row stays, disabled, and says why.
    self->m_touchID->setEnabled(false);
    self->m_touchID->setDescription(fingerprintUnavailableReason());
    auto* faded = new QGraphicsOpacityEffect(self->m_touchID);
    faded->setOpacity(0.5);
    self->m_touchID->setGraphicsEffect(faded);
    // A dismissed sheet exists until the event loop deletes it, so self can still point to one
    // here. Only a sheet that is up is fitted again, as the new description may need more height.
    if (!self->isDismissed())
        self->fitToContent();
}

QString ProtectionMethodDialog::fingerprintUnavailableReason() {
    return QStringLiteral("Not available: no fingerprint reader was found, or no finger is enrolled. Enroll one in "
                          "your desktop's settings or with fprintd-enroll.");
}

void ProtectionMethodDialog::refresh() {
    m_header.title->setText(m_manager->title());
    m_header.message->setText(m_manager->question());
    setWindowTitle(m_manager->title());
    if (!isDismissed())
        fitToContent();
}
