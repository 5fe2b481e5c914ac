/*
 * Lays out a title and a value at opposite ends of a row, with the labels themselves as the store
 * of both texts. The constructor and later updates both go through setValue(), which keeps the
 * text, its colour and the accessible name in step.
 */
#include "ui/dashboard/StatusRow.h"

#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

// The platform's secondary label colour in its dark appearance.
const QColor kSecondaryLabel(255, 255, 255, 140);

} // namespace

StatusRow::StatusRow(const QString& title, const QString& value, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title))
    , m_value(new QLabel) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title->setObjectName(QStringLiteral("statusRowTitle"));
    m_title->setFont(Typography::scaledFont(Typography::subheadlineSize));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, kSecondaryLabel);
    m_title->setPalette(palette);
    layout->addWidget(m_title);
    layout->addStretch(1);
    m_value->setObjectName(QStringLiteral("statusRowValue"));
    m_value->setFont(Typography::scaledFont(Typography::subheadlineSize, QFont::Medium));
    layout->addWidget(m_value);
    // Comes after the title label has its text, because setValue() reads the title back to build
    // the accessible name.
    setValue(value, color);
}

QString StatusRow::title() const {
    return m_title->text();
}

QString StatusRow::value() const {
    return m_value->text();
}

void StatusRow::setValue(const QString& value, const QColor& color) {
    // Kept apart from the palette so that color() returns exactly what was passed in.
    m_color = color;
    m_value->setText(value);
    QPalette palette = m_value->palette();
    palette.setColor(QPalette::WindowText, color);
    m_value->setPalette(palette);
    // "State" with the value "Locked" is read as "State: Locked".
    setAccessibleName(m_title->text() + QStringLiteral(": ") + value);
}
