/*
 * Builds a fixed column of symbol, title and hint once, in the constructor; no method here changes
 * it later. The title's words come from one static function, which also supplies the accessible
 * name.
 */
#include "ui/dashboard/EnhancedEmptyStateView.h"

#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// The label is returned without a parent: the caller must put it in a layout, which brings it
// under the view's ownership.
QLabel* label(const QString& text, const QFont& font, const QColor& color, const QString& objectName) {
    auto* result = new QLabel(text);
    result->setObjectName(objectName);
    result->setFont(font);
    result->setAlignment(Qt::AlignHCenter);
    // Works on a copy of the label's palette, so the colour takes effect only once the copy is set
    // back.
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

} // namespace

EnhancedEmptyStateView::EnhancedEmptyStateView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("emptyStateView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The stretches above and below centre the content in whatever height the region offers.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addStretch(1);

    auto* icon = new SymbolView(QStringLiteral("folder.badge.questionmark"), 32, Colors::iconMuted());
    icon->setObjectName(QStringLiteral("emptyStateIcon"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    // Nothing was looked for and missed: there is simply nothing protected yet.
    texts->addWidget(label(emptyTitle(), Typography::title(), Colors::textPrimary(), QStringLiteral("emptyStateTitle")),
                     0, Qt::AlignHCenter);
    auto* hint = label(QStringLiteral("Start protecting your sensitive files and folders by clicking the "
                                      "'Protect New Item' button above or by dragging them here."),
                       Typography::body(), Colors::textSecondary(), QStringLiteral("emptyStateHint"));
    hint->setWordWrap(true);
    // Added without an alignment, the hint spans the full width and wraps inside these insets: a
    // 600 wide view leaves 520 for the text.
    hint->setContentsMargins(hintInset, 0, hintInset, 0);
    texts->addWidget(hint);
    // Title and hint have no parent until this call, which hands them to the view.
    layout->addLayout(texts);

    layout->addStretch(1);
    setAccessibleName(emptyTitle());
}

QString EnhancedEmptyStateView::emptyTitle() {
    return QStringLiteral("No protected items yet");
}
