/*
 * Builds the two sheets, one for an error and one that confirms a shred, and turns each way of
 * closing them into a single answer. Buttons, the cancel path and the destructor meet in ok() or
 * finish(), which take the stored callback out of its member and hand it to closeThen(). A sheet
 * destroyed while still open therefore answers too, as OK or as Cancel. Since the members are
 * emptied on the first answer, a later one finds no callback to run.
 */
#include "ui/dashboard/RowSheets.h"

#include "platform/base/VisiblePath.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

ErrorDialogSheet::ErrorDialogSheet(const QString& errorMessage, Callback onOK, Callback onShowTroubleshooting,
                                   QWidget* parent)
    : SheetDialog(350, parent)
    , m_onOK(std::move(onOK))
    , m_onShowTroubleshooting(std::move(onShowTroubleshooting)) {
    setObjectName(QStringLiteral("errorDialogSheet"));
    setWindowTitle(QStringLiteral("Error"));
    // The sheet has a single answer, so cancelling it counts as OK and the owner hears of the
    // close either way.
    setCancelPath([this] { ok(); });
    // Worked out once from the message; it decides both the tip under the text and the extra
    // button, so the two appear together or not at all.
    const bool permission = showsPermissionProblem(errorMessage);

    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 32, StandardColors::orange());
    icon->setObjectName(QStringLiteral("iconView"));
    header->addWidget(icon, 0, Qt::AlignHCenter);
    header->addWidget(DialogParts::label(QStringLiteral("Error"), 18, QFont::DemiBold, Colors::textPrimary(), true,
                                         QStringLiteral("titleLabel")));
    header->addWidget(DialogParts::label(errorMessage, 14, QFont::Normal, Colors::textSecondary(), true,
                                         QStringLiteral("errorMessageLabel")));
    if (permission) {
        auto* tip = DialogParts::label(QStringLiteral("Try closing any applications that might be using this file, or "
                                                      "move it to a different location."),
                                       12, QFont::Normal, withOpacity(Colors::textSecondary(), 0.8), true,
                                       QStringLiteral("tipLabel"));
        tip->setContentsMargins(0, 4, 0, 0);
        header->addWidget(tip);
    }
    column()->addLayout(header);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    if (permission) {
        auto* troubleshoot = DialogParts::filledButton(QStringLiteral("Show Troubleshooting"), Colors::bgBody(),
                                                       QStringLiteral("showTroubleshootingButton"));
        connect(troubleshoot, &QPushButton::clicked, this, [this] {
            // Showing troubleshooting is no answer to the sheet: the callback stays in its member
            // and nothing is closed here, so the button can be pressed again. An empty callback is
            // allowed.
            if (m_onShowTroubleshooting)
                m_onShowTroubleshooting();
        });
        buttons->addWidget(troubleshoot);
    }
    // The stretch keeps OK at the right edge, with or without the troubleshooting button at the
    // left.
    buttons->addStretch(1);
    auto* okButton = DialogParts::filledButton(QStringLiteral("OK"), Colors::primary(), QStringLiteral("okButton"));
    connect(okButton, &QPushButton::clicked, this, &ErrorDialogSheet::ok);
    setDefaultButton(okButton);
    buttons->addWidget(okButton);
    column()->addLayout(buttons);
}

// This has to happen in this class's own destructor, while m_onOK still exists; by the time the
// base destructor runs, the member is gone.
ErrorDialogSheet::~ErrorDialogSheet() {
    if (!isDismissed())
        ok();
}

// A plain, case-sensitive search of the message text: "cannot access the file" matches, while
// "Access denied" does not, because of its capital letter. Rewording an error message can
// therefore add or remove the tip and the button.
bool ErrorDialogSheet::showsPermissionProblem(const QString& errorMessage) {
    return errorMessage.contains(QLatin1String("permission")) || errorMessage.contains(QLatin1String("access"));
}

void ErrorDialogSheet::ok() {
    // The exchange empties m_onOK before closeThen() runs, so if closing leads back into ok(),
    // that second call passes an empty callback and the owner is not told twice.
    closeThen(std::exchange(m_onOK, nullptr));
}

DeleteConfirmationSheet::DeleteConfirmationSheet(const QString& itemName, Callback onSecureDelete, Callback onCancel,
                                                 QWidget* parent)
    : SheetDialog(sheetWidth, parent)
    , m_onSecureDelete(std::move(onSecureDelete))
    , m_onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("deleteConfirmationSheet"));
    // One name for the act throughout, the row's own: the window, the heading and the button say "Secure Shred".
    setWindowTitle(QStringLiteral("Secure Shred"));
    // The lambda reads m_onCancel when it runs instead of holding a copy, so it sees the member
    // already emptied once an answer has been given.
    setCancelPath([this] { finish(m_onCancel); });

    // Everything in one column of the sheet's inner width, so the sheet stays 400 wide and grows in height.
    auto* content = new QWidget;
    // The padding is subtracted once for the left and once for the right. With the width fixed,
    // longer text wraps and adds height instead of widening the sheet.
    content->setFixedWidth(sheetWidth - 2 * int(Spacing::modalPadding));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 48, StandardColors::orange());
    icon->setObjectName(QStringLiteral("iconView"));
    header->addWidget(icon, 0, Qt::AlignHCenter);
    header->addWidget(DialogParts::label(QStringLiteral("Secure Shred \"%1\"?").arg(VisiblePath::shown(itemName)),
                                         Typography::title2Size, QFont::Bold, Colors::textPrimary(), true,
                                         QStringLiteral("titleLabel")));
    layout->addLayout(header);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    // Kept in a member because setItemUnlocked() rewrites it; this first text is the one for an
    // item that is not unlocked.
    m_message =
        DialogParts::label(QStringLiteral("This will permanently erase the encrypted file."), Typography::bodySize,
                           QFont::Normal, Colors::textPrimary(), true, QStringLiteral("messageLabel"));
    texts->addWidget(m_message);
    texts->addWidget(DialogParts::label(QStringLiteral("This action cannot be undone."), Typography::bodySize,
                                        QFont::Normal, Colors::textSecondary(), true, QStringLiteral("warningLabel")));
    layout->addLayout(texts);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    auto* secureDelete = DialogParts::filledButton(QStringLiteral("Secure Shred"), StandardColors::red(),
                                                   QStringLiteral("secureDeleteButton"));
    buttons->addWidget(secureDelete, 0, Qt::AlignHCenter);
    auto* cancel = new PlainButton(QStringLiteral("Cancel"), DialogParts::font(DialogParts::controlTextSize),
                                   Colors::textSecondary());
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    buttons->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    column()->addWidget(content);

    connect(secureDelete, &QPushButton::clicked, this, [this] { finish(m_onSecureDelete); });
    setDefaultButton(secureDelete);
    // Destructive: the sheet opens on Cancel, so Return there cancels.
    setInitialFocus(cancel);
    connect(cancel, &QAbstractButton::clicked, this, [this] { finish(m_onCancel); });
}

// Destruction without an answer counts as Cancel, never as consent to the shred.
DeleteConfirmationSheet::~DeleteConfirmationSheet() {
    if (!isDismissed())
        finish(m_onCancel);
}

// Can be called while the sheet is open, when the item's state changes under it. The text for an
// unlocked item is longer, so a visible sheet is fitted to its content again; a hidden one only
// gets the new text.
void DeleteConfirmationSheet::setItemUnlocked(bool unlocked) {
    m_message->setText(unlocked ? QStringLiteral("This will permanently erase the encrypted file and the unlocked file "
                                                 "in its place.")
                                : QStringLiteral("This will permanently erase the encrypted file."));
    if (isVisible())
        fitToContent();
}

// `callback` is a reference to m_onSecureDelete or m_onCancel, and the choice is made by which
// member is passed. The first answer wins: once the sheet is dismissed, later calls return at
// once, among them the one a destructor could make.
void DeleteConfirmationSheet::finish(Callback& callback) {
    if (isDismissed())
        return;
    // The chosen callback must be moved out before the members are cleared. For a shred,
    // `callback` is m_onSecureDelete itself, so clearing first would leave nothing to run.
    // Clearing both also releases whatever the callback not chosen had captured.
    Callback chosen = std::exchange(callback, nullptr);
    m_onSecureDelete = nullptr;
    m_onCancel = nullptr;
    // Off the screen first: the shred confirmation that "Secure Shred" raises must not be hosted by this sheet.
    closeThen(std::move(chosen));
}
