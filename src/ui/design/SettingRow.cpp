/*
 * Lays out a settings row: icon, texts, status indicator and the caller's control on one line,
 * with a warning strip below. What the row shows is kept in m_options; the setters change it and
 * call refresh, which brings colours, opacity, warning and accessible name in line with it. The
 * status indicator alone is deleted and created again later, by rebuildStatus, which has to run
 * before refresh so that the new indicator gets its opacity. The row filters the events of its
 * main line to follow the pointer and fade the highlight behind it.
 */
#include "ui/design/SettingRow.h"

#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/HoverFade.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr qreal kDisabledOpacity = 0.6;

// A bundled symbol in one colour, in a fixed frame.
class SymbolGlyph : public QWidget {
public:
    SymbolGlyph(const QString& name, qreal glyphSize, int frame, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_name(name)
        , m_glyphSize(glyphSize) {
        setFixedSize(frame, frame);
        setAccessibleName(QString());
    }
    // The colour is invalid until this is called, so it must be set before the first paint:
    // refresh does it for the row's icon, the SettingRow constructor for the warning triangle.
    void setColor(const QColor& color) {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF glyph(QPointF(0, 0), QSizeF(m_glyphSize, m_glyphSize));
        // Moves the glyph so that the centres meet: a glyph of 16 in a frame of 20 shifts by 10 -
        // 8 = 2 each way.
        Icons::paint(painter, glyph.translated(QRectF(rect()).center() - glyph.center()), m_name, m_color);
    }

private:
    QString m_name;
    qreal m_glyphSize;
    QColor m_color;
};

// The main row's backing: a rounded highlight while the row shows it. The pointer's coming and going fades the
// highlight with the quick animation; its strength follows the pointer even while the row is disabled, so a row
// enabled under the pointer shows it at once.
class HoverBacking : public QWidget {
public:
    // The row is not passed on as the parent here; the widget becomes its child when the
    // constructor adds it to the row's layout.
    explicit HoverBacking(const SettingRow* row)
        : m_row(row) {}

    void fadeTo(bool hovered) { m_fade.fadeTo(hovered); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_row->isRowEnabled() || m_fade.level() <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_fade.level());
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, Colors::hover());
    }

private:
    HoverFade m_fade{this};

    const SettingRow* m_row;
};

// The warning strip's rounded tint and hairline.
class WarningBacking : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // These insets go with the strip layout's margins of 32, 4, 32 and 16: the content keeps
        // 16 from the tint's sides, 4 from its top and 8 from its bottom. Change them together.
        const QRectF box = QRectF(rect()).adjusted(16, 0, -16, -8);
        QPainterPath shape;
        shape.addRoundedRect(box, 4, 4);
        painter.fillPath(shape, withOpacity(Colors::statusWarning(), 0.1));
        painter.setPen(QPen(withOpacity(Colors::statusWarning(), 0.3), 0.5));
        painter.drawPath(shape);
    }
};

QLabel* wrappingLabel(const QString& text, const QFont& font, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // With the default format a text that looks like markup would be shown as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Without a colour group, setColor covers active, inactive and disabled alike, so the label keeps
// the given colour when its widget is disabled.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// `control` must not be null. Adding it to the layout makes it a child of the row, which then
// deletes it, and the opacity effect set here replaces one it already had.
SettingRow::SettingRow(const QString& title, const Options& options, QWidget* control, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_options(options)
    , m_control(control) {
    setObjectName(QStringLiteral("settingRow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_mainRow = new HoverBacking(this);
    m_mainRow->setObjectName(QStringLiteral("settingRowMain"));
    m_mainRow->setAttribute(Qt::WA_Hover);
    // Enter and Leave of the main line reach the row through this filter; the warning strip below
    // does not count as hovering.
    m_mainRow->installEventFilter(this);
    auto* line = new QHBoxLayout(m_mainRow);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(12);

    if (m_options.icon) {
        auto* glyph = new SymbolGlyph(*m_options.icon, 16, 20);
        glyph->setObjectName(QStringLiteral("settingRowIcon"));
        m_iconView = glyph;
        line->addWidget(glyph, 0, Qt::AlignVCenter);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_titleLabel = wrappingLabel(title, Typography::settingLabel(), QStringLiteral("settingRowTitle"));
    texts->addWidget(m_titleLabel);
    if (m_options.description) {
        m_descriptionLabel = wrappingLabel(*m_options.description, Typography::settingDescription(),
                                           QStringLiteral("settingRowDescription"));
        texts->addWidget(m_descriptionLabel);
    }
    line->addLayout(texts, 1);
    // The status indicator goes in here, before the control (rebuildStatus).
    line->addStretch(0);

    m_controlOpacity = new QGraphicsOpacityEffect(m_control);
    m_control->setGraphicsEffect(m_controlOpacity);
    line->addWidget(m_control, 0, Qt::AlignVCenter);
    outer->addWidget(m_mainRow);

    m_warningStrip = new WarningBacking;
    m_warningStrip->setObjectName(QStringLiteral("settingRowWarning"));
    auto* strip = new QHBoxLayout(m_warningStrip);
    strip->setContentsMargins(32, 4, 32, 16);
    strip->setSpacing(8);
    auto* triangle = new SymbolGlyph(QStringLiteral("exclamationmark.triangle.fill"), 12, 16);
    triangle->setColor(Colors::statusWarning());
    strip->addWidget(triangle, 0, Qt::AlignTop);
    m_warningLabel = wrappingLabel(QString(), Typography::scaledFont(12), QStringLiteral("settingRowWarningText"));
    setTextColor(m_warningLabel, Colors::statusWarning());
    strip->addWidget(m_warningLabel, 1);
    outer->addWidget(m_warningStrip);

    rebuildStatus();
    refresh();
}

// The name is used both as the indicator's label and in the accessible name. Leaving out a default
// case lets the compiler warn when a new status has no name.
QString SettingRow::statusName(StatusIndicator::StatusType status) {
    switch (status) {
    case StatusIndicator::StatusType::enabled:
        return QStringLiteral("Enabled");
    case StatusIndicator::StatusType::disabled:
        return QStringLiteral("Disabled");
    case StatusIndicator::StatusType::warning:
        return QStringLiteral("Warning");
    case StatusIndicator::StatusType::info:
        return QStringLiteral("Information");
    case StatusIndicator::StatusType::error:
        return QStringLiteral("Error");
    }
    return QString();
}

// Parts that are not set are left out. Title "Sync", description "Over Wi-Fi" and status enabled
// give "Sync, Over Wi-Fi, Status: Enabled". The warning joins under the same condition that shows
// the strip in refresh.
QString SettingRow::accessibilityLabel() const {
    QString label = m_title;
    if (m_options.description)
        label += QStringLiteral(", ") + *m_options.description;
    if (m_options.statusIndicator)
        label += QStringLiteral(", Status: ") + statusName(*m_options.statusIndicator);
    if (m_options.showsWarning && m_options.warningMessage)
        label += QStringLiteral(", Warning: ") + *m_options.warningMessage;
    return label;
}

bool SettingRow::showsHoverHighlight() const {
    return m_hovered && m_options.isEnabled;
}

void SettingRow::setRowEnabled(bool enabled) {
    m_options.isEnabled = enabled;
    refresh();
}

// The strip needs both the flag and a message: true without a message shows nothing, and a message
// with false is stored but stays hidden.
void SettingRow::setWarning(bool showsWarning, const std::optional<QString>& message) {
    m_options.showsWarning = showsWarning;
    m_options.warningMessage = message;
    refresh();
}

void SettingRow::setStatusIndicator(const std::optional<StatusIndicator::StatusType>& status) {
    m_options.statusIndicator = status;
    rebuildStatus();
    refresh();
}

void SettingRow::rebuildStatus() {
    // Deleting the widget takes it out of the layout and deletes its effect too. Both pointers are
    // therefore cleared, or refresh would use a deleted effect when no status follows.
    delete m_status;
    m_status = nullptr;
    m_statusOpacity = nullptr;
    if (!m_options.statusIndicator)
        return;
    const auto status = *m_options.statusIndicator;
    m_status = new StatusIndicator(status, statusName(status), true, StatusIndicator::StatusSize::small);
    m_status->setObjectName(QStringLiteral("settingRowStatus"));
    // A graphics effect serves one widget only, so the indicator cannot share the control's.
    m_statusOpacity = new QGraphicsOpacityEffect(m_status);
    m_status->setGraphicsEffect(m_statusOpacity);
    auto* line = static_cast<QHBoxLayout*>(m_mainRow->layout());
    // Inserting at the control's own index puts the indicator directly before it, wherever the
    // optional icon has moved the items.
    line->insertWidget(line->indexOf(m_control), m_status, 0, Qt::AlignVCenter);
}

void SettingRow::refresh() {
    const bool enabled = m_options.isEnabled;
    setTextColor(m_titleLabel, enabled ? Colors::text() : Colors::disabled());
    if (m_descriptionLabel)
        setTextColor(m_descriptionLabel, enabled ? Colors::textSecondary() : Colors::disabled());
    if (auto* glyph = static_cast<SymbolGlyph*>(m_iconView))
        glyph->setColor(enabled ? Colors::accent() : Colors::disabled());
    // Labels and icon change colour when disabled, while the status and control, which have
    // colours of their own, are faded to 0.6.
    const qreal opacity = enabled ? 1.0 : kDisabledOpacity;
    if (m_statusOpacity)
        m_statusOpacity->setOpacity(opacity);
    m_controlOpacity->setOpacity(opacity);
    m_control->setEnabled(enabled);

    const bool warning = m_options.showsWarning && m_options.warningMessage;
    m_warningLabel->setText(warning ? *m_options.warningMessage : QString());
    // The strip is already in the row's layout when the constructor first gets here; shown without
    // a parent it would open as a window. Hidden, it takes no room.
    m_warningStrip->setVisible(warning);

    setAccessibleName(accessibilityLabel());
    setAccessibleDescription(m_options.accessibilityHint.value_or(QString()));
    // The highlight depends on isEnabled, so a row enabled or disabled under the pointer has to
    // repaint it.
    m_mainRow->update();
}

bool SettingRow::eventFilter(QObject* watched, QEvent* event) {
    // The pointer is tracked whether or not the row is enabled, so the highlight shows at once when it becomes so.
    if (watched == m_mainRow && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        // Moving onto a child such as the control sends the main line no Leave, so the highlight
        // stays on.
        m_hovered = event->type() == QEvent::Enter;
        static_cast<HoverBacking*>(m_mainRow)->fadeTo(m_hovered);
    }
    return QWidget::eventFilter(watched, event);
}
