/*
 * Builds the sheet once, in its constructor: a centred header of logo, name, version and summary,
 * then a row with the one button. The texts come from the two static functions, which need no
 * sheet, and both the button and the cancel path end in dismiss().
 */
#include "app/AboutSheet.h"

#include "app/MenuBarView.h"
#include "ui/dashboard/EnhancedToolbar.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutSheet::AboutSheet(QWidget* parent)
    : SheetDialog(320, parent) {
    setObjectName(QStringLiteral("aboutSheet"));
    setWindowTitle(QStringLiteral("About Cobaltwren"));
    setCancelPath([this] { dismiss(); });

    auto* header = new QVBoxLayout;
    header->setSpacing(int(Spacing::md));
    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("aboutLogo"));
    logo->setFixedSize(64, 64);
    // Drawn for the screen's pixel ratio at construction: at 2 the icon is asked for 128 x 128
    // pixels, still shown as 64 x 64. A later change of ratio does not redraw it.
    logo->setPixmap(AppImages::image(QStringLiteral("logo")).pixmap(QSize(64, 64), devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Cobaltwren"));
    header->addWidget(logo, 0, Qt::AlignHCenter);
    header->addWidget(DialogParts::label(QStringLiteral("Cobaltwren"), 18, QFont::DemiBold, Colors::textPrimary(), true,
                                         QStringLiteral("aboutTitle")));
    header->addWidget(DialogParts::label(versionText(), 13, QFont::Normal, Colors::textSecondary(), true,
                                         QStringLiteral("aboutVersion")));
    header->addWidget(DialogParts::label(summaryText(), 14, QFont::Normal, Colors::textPrimary(), true,
                                         QStringLiteral("aboutSummary")));
    column()->addLayout(header);

    auto* ok = DialogParts::filledButton(QStringLiteral("OK"), Colors::primary(), QStringLiteral("okButton"));
    auto* buttons = new QHBoxLayout;
    // Equal stretches on both sides keep the button centred.
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    column()->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &AboutSheet::dismiss);
    setDefaultButton(ok);
    // Comes last, once the header and the button row are in the column.
    fitToContent();
}

// The prefix is added here, so appVersion() must give the bare number.
QString AboutSheet::versionText() {
    return QStringLiteral("Version ") + EnhancedToolbar::appVersion();
}

QString AboutSheet::summaryText() {
    return QStringLiteral("Keeps your files and folders encrypted on this computer, and opens them with your password "
                          "or fingerprint when you need them.");
}
