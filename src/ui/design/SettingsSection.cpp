/*
 * Builds a card widget whose header button folds the caller's content away and back. The
 * constructor lays out the whole tree once, and from then on m_expanded is the state the rest
 * follows. A click on the header reaches toggle, which flips that state, starts the chevron
 * turning, lets refresh bring visibility, accessible texts and painting into line, and then
 * announces the change. The header and the chevron keep a pointer back to the section and read its
 * state each time they paint, so a state change must be followed by an update of them. Hover takes
 * a separate path, through an event filter on the header.
 */
#include "ui/design/SettingsSection.h"

#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/HoverFade.h"
#include "ui/design/Icons.h"
#include "ui/design/RoundedCorner.h"
#include "ui/design/Typography.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Shared by the card's outline and the header's tint, so that the tint's corners follow the
// card's.
constexpr qreal kRadius = 12;

// The header: a chrome-less button whose whole padded area takes clicks; it paints the hover tint, rounded on the
// top corners while the content shows and on all four while it is folded away. The tint fades in and out with the
// quick animation.
class SectionHeader : public QAbstractButton {
public:
    // Tab focus lets the keyboard reach and press the header, while a mouse click leaves the focus
    // where it was.
    explicit SectionHeader(const SettingsSection* section)
        : m_section(section) {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::TabFocus);
    }
    // The size comes from the layout that the section places inside the button. Until there is
    // one, both hints are an invalid QSize, which asks for nothing.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

    void fadeTo(bool highlighted) { m_fade.fadeTo(highlighted); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_fade.level() <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_fade.level());
        // Read at paint time, so the corners are right only if the header is repainted after a
        // fold; refresh sees to that.
        const RectCorner corners = m_section->isExpanded()
                                       ? RectCorner(RectCornerFlag::topLeft | RectCornerFlag::topRight)
                                       : RectCorner(RectCornerFlag::allCorners);
        painter.fillPath(RoundedCorner{kRadius, corners}.path(QRectF(rect())), Colors::hover());
    }

private:
    const SettingsSection* m_section;
    HoverFade m_fade{this};
};

// Paints one upward glyph and turns it by the section's current angle, so it holds no state of its
// own and needs an update() whenever that angle changes.
class Chevron : public QWidget {
public:
    explicit Chevron(const SettingsSection* section)
        : m_section(section) {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The origin moves to the centre, (8, 8) in the 16 by 16 widget, before the rotation. In
        // the other order the glyph would swing around the top left corner instead of turning in
        // place.
        painter.translate(QRectF(rect()).center());
        painter.rotate(m_section->chevronRotation());
        Icons::paint(painter, QRectF(-6, -6, 12, 12), QStringLiteral("chevron.up"), Colors::textSecondary());
    }

private:
    const SettingsSection* m_section;
};

// The label has no parent yet, so the caller must put it in a layout, which then owns it. Plain
// text format keeps markup characters in a title or description visible as typed.
QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

SettingsSection::SettingsSection(const QString& title, QWidget* content, QWidget* parent)
    : SettingsSection(title, Options{}, content, parent) {}

// The Options values are given by position, so this list must change with the order of the
// struct's fields: icon, description, isCollapsible, showDivider, backgroundColor.
SettingsSection::SettingsSection(const QString& title, const QString& icon, QWidget* content, QWidget* parent)
    : SettingsSection(title, Options{icon, std::nullopt, false, true, std::nullopt}, content, parent) {}

SettingsSection::SettingsSection(const QString& title, const Options& options, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_options(options) {
    setObjectName(QStringLiteral("settingsSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new SectionHeader(this);
    header->setObjectName(QStringLiteral("settingsSectionHeader"));
    header->installEventFilter(this);
    m_header = header;
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(12);
    if (m_options.icon) {
        auto* glyph = new QLabel;
        glyph->setObjectName(QStringLiteral("settingsSectionIcon"));
        glyph->setFixedSize(20, 20);
        glyph->setAlignment(Qt::AlignCenter);
        glyph->setPixmap(Icons::pixmap(*m_options.icon, 16, Colors::accent(), devicePixelRatioF()));
        line->addWidget(glyph, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        wrappingLabel(title, Typography::sectionHeader(), Colors::text(), QStringLiteral("settingsSectionTitle")));
    if (m_options.description)
        texts->addWidget(wrappingLabel(*m_options.description, Typography::settingDescription(),
                                       Colors::textSecondary(), QStringLiteral("settingsSectionDescription")));
    // The stretch of 1 gives the texts all the spare width, which pushes the chevron to the
    // trailing edge.
    line->addLayout(texts, 1);
    // m_chevron stays null in a fixed section, so its users test it first.
    if (m_options.isCollapsible) {
        m_chevron = new Chevron(this);
        m_chevron->setObjectName(QStringLiteral("settingsSectionChevron"));
        line->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }
    // A fixed section's header takes no clicks; it is not disabled, which would grey its title out.
    header->setAttribute(Qt::WA_TransparentForMouseEvents, !m_options.isCollapsible);
    // Replaces the tab focus set by SectionHeader, since a focused button could still be pressed
    // from the keyboard.
    if (!m_options.isCollapsible)
        header->setFocusPolicy(Qt::NoFocus);
    connect(header, &QAbstractButton::clicked, this, &SettingsSection::toggle);
    outer->addWidget(header);

    // Holds the divider as well as the content, so hiding this one widget folds both.
    m_contentBlock = new QWidget;
    m_contentBlock->setObjectName(QStringLiteral("settingsSectionContent"));
    auto* block = new QVBoxLayout(m_contentBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(0);
    if (m_options.showDivider) {
        // The wrapper exists for its margins: they inset the line by 16 on both sides, in step
        // with the header and the content.
        auto* dividerRow = new QWidget;
        auto* dividerLine = new QHBoxLayout(dividerRow);
        dividerLine->setContentsMargins(16, 0, 16, 0);
        m_divider = new QWidget;
        m_divider->setObjectName(QStringLiteral("settingsSectionDivider"));
        m_divider->setFixedHeight(1);
        // A plain child widget does not fill its own background, so without this the palette
        // colour below would not show.
        m_divider->setAutoFillBackground(true);
        QPalette palette = m_divider->palette();
        palette.setColor(QPalette::Window, Colors::divider());
        m_divider->setPalette(palette);
        dividerLine->addWidget(m_divider);
        block->addWidget(dividerRow);
    }
    auto* contentColumn = new QVBoxLayout;
    contentColumn->setContentsMargins(16, 16, 16, 16);
    contentColumn->setSpacing(16);
    contentColumn->addWidget(content);
    block->addLayout(contentColumn);
    outer->addWidget(m_contentBlock);
    // Must come last, as it dereferences both m_header and m_contentBlock.
    refresh();
}

QColor SettingsSection::backgroundColor() const {
    return m_options.backgroundColor.value_or(Colors::backgroundSecondary());
}

void SettingsSection::toggle() {
    // headerButton() hands the button out, and its click() works whatever the mouse attribute and
    // focus policy say, so a fixed section has to refuse here too.
    if (!m_options.isCollapsible)
        return;
    m_expanded = !m_expanded;
    // The chevron turns with the standard animation; the content folds at once (layouts do not interpolate) and,
    // when it comes back, fades in with the same animation.
    auto* turn = new QVariantAnimation(this);
    DesignSystem::Animation::standard().applyTo(turn);
    // Starts at the angle last painted. From rest, a fold runs from 0 to 180 and an unfold from
    // 180 to 0.
    turn->setStartValue(m_chevronRotation);
    turn->setEndValue(m_expanded ? 0.0 : 180.0);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_chevronRotation = value.toReal();
        if (m_chevron)
            m_chevron->update();
    });
    turn->start(QAbstractAnimation::DeleteWhenStopped);
    // Has to precede the fade, because fadeInContent does nothing while the content block is
    // hidden.
    refresh();
    if (m_expanded)
        fadeInContent();
    // Emitted last, so listeners find isExpanded() and the content's visibility already changed;
    // the chevron may still be turning.
    emit expandedChanged(m_expanded);
}

void SettingsSection::fadeInContent() {
    // isVisible() is also false while a parent is hidden. Nobody would see the fade then, and the
    // content simply stays opaque.
    if (!m_contentBlock->isVisible())
        return;
    auto* effect = new QGraphicsOpacityEffect(m_contentBlock);
    effect->setOpacity(0);
    // The block takes ownership of the effect and deletes the one it had before.
    m_contentBlock->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", m_contentBlock);
    DesignSystem::Animation::standard().applyTo(fade);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // The effect is only for the fade: without it the content paints directly again.
    connect(fade, &QAbstractAnimation::finished, m_contentBlock, [this, effect = QPointer(effect)] {
        // If the section was folded and unfolded again during the fade, a newer effect has
        // replaced this one and the pointer is null. The check keeps an older fade from removing
        // the newer one's effect.
        if (effect && m_contentBlock->graphicsEffect() == effect)
            m_contentBlock->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsSection::refresh() {
    m_contentBlock->setVisible(m_expanded);
    m_header->setAccessibleName(m_title);
    if (!m_options.isCollapsible)
        m_header->setAccessibleDescription(QString());
    else
        m_header->setAccessibleDescription(m_expanded ? QStringLiteral("Double tap to collapse")
                                                      : QStringLiteral("Double tap to expand"));
    if (m_chevron)
        m_chevron->setAccessibleName(m_expanded ? QStringLiteral("Collapse section")
                                                : QStringLiteral("Expand section"));
    m_header->update();
    update();
}

void SettingsSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset is half the 0.5 pen width, so the whole stroke stays inside the widget. At a width
    // of 400 the path runs from 0.25 to 399.75 and the stroke covers 0 to 400.
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(bounds, kRadius, kRadius);
    painter.fillPath(shape, backgroundColor());
    painter.setPen(QPen(withOpacity(Colors::border(), 0.3), 0.5));
    painter.drawPath(shape);
}

bool SettingsSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_header && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        // Leave clears the flag, and so does Enter on a section that cannot fold, so the tint
        // appears only where a click would do something.
        m_hovered = event->type() == QEvent::Enter && m_options.isCollapsible;
        static_cast<SectionHeader*>(m_header)->fadeTo(m_hovered);
    }
    // The event is only observed; passing it on lets the header handle it as usual.
    return QWidget::eventFilter(watched, event);
}
