/*
 * Draws the bar from the state it is given and reports presses as signals, without changing mode
 * or selection itself. A press on the mode button asks for the opposite of the last mode given,
 * and the texts change when the host answers with setState(). The title and the effect of the
 * second button come from two static functions that compare the same counts, so they have to be
 * changed together.
 */
#include "ui/dashboard/SelectionHeader.h"

#include "ui/design/BodyFilledButtonStyle.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QPushButton>

SelectionHeader::SelectionHeader(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("selectionHeader"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    setPalette(palette);
    // A fixed vertical policy leaves spare height to the widgets around the bar.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);

    m_modeButton = new QPushButton(QStringLiteral("Select"));
    m_modeButton->setObjectName(QStringLiteral("selectionModeButton"));
    m_modeButton->setAccessibleDescription(QStringLiteral("Starts or ends choosing several items"));
    m_modeButton->setFont(Typography::scaledFont(13, QFont::Medium));
    m_modeButton->setAutoDefault(false);
    m_modeButton->setCursor(Qt::PointingHandCursor);
    buttonStyle(m_modeButton, BodyFilledButtonStyle{Colors::bgPanel(), 8, 0.06});
    connect(m_modeButton, &QPushButton::clicked, this, [this] { emit selectionModeToggled(!m_isInSelectionMode); });
    layout->addWidget(m_modeButton);
    layout->addStretch(1);

    m_selectAllButton = new QPushButton;
    m_selectAllButton->setObjectName(QStringLiteral("selectAllButton"));
    m_selectAllButton->setAccessibleDescription(QStringLiteral("Selects every listed item, or none"));
    // No font of its own: the window's default control text.
    m_selectAllButton->setFont(Typography::scaledFont(Typography::subheadlineSize));
    m_selectAllButton->setAutoDefault(false);
    m_selectAllButton->setCursor(Qt::PointingHandCursor);
    buttonStyle(m_selectAllButton, BodyFilledButtonStyle{Colors::textSecondary(), 8, 0.06});
    connect(m_selectAllButton, &QPushButton::clicked, this, &SelectionHeader::selectAllClicked);
    layout->addWidget(m_selectAllButton);

    // Equal counts of 0 give the title "Deselect All", which stays unseen because the button is
    // hidden outside selection mode.
    setState(false, 0, 0);
}

void SelectionHeader::setState(bool isInSelectionMode, int selectedCount, int listedCount) {
    m_isInSelectionMode = isInSelectionMode;
    m_modeButton->setText(isInSelectionMode ? QStringLiteral("Done") : QStringLiteral("Select"));
    // The name is set again with the text, or a reader would go on announcing the former one.
    m_modeButton->setAccessibleName(m_modeButton->text());
    m_selectAllButton->setText(selectAllTitle(selectedCount, listedCount));
    m_selectAllButton->setAccessibleName(m_selectAllButton->text());
    m_selectAllButton->setVisible(isInSelectionMode);
}

QString SelectionHeader::selectAllTitle(int selectedCount, int listedCount) {
    // 2 selected of 3 listed reads "Select All", 3 of 3 "Deselect All".
    return selectedCount == listedCount ? QStringLiteral("Deselect All") : QStringLiteral("Select All");
}

QSet<QString> SelectionHeader::selectAllResult(const QSet<QString>& selected, const QStringList& listedIds) {
    // `listedIds` has to name each id once. A set drops repeats, so for a, a, b a full selection
    // holds 2 ids against 3 listed and the counts would not meet.
    if (selected.size() == listedIds.size())
        return {};
    return QSet<QString>(listedIds.cbegin(), listedIds.cend());
}
