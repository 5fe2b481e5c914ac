/*
 * Paints and animates the settings switch and the filled button, and builds the labels, buttons,
 * rows and separators around them. In the switch, each route by which the value changes ends in
 * followValue(), which starts a slide towards the current value. The slide writes m_knobOffset,
 * and paintEvent() derives both the knob's place and the strength of the gradient from it.
 * Painting and hit testing share switchRect(), so a change of scale moves both together.
 */
#include "ui/settings/PreferencesKit.h"

#include "ui/design/Colors.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Typography.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Gap between title and track: sizeHint() reserves it and paintEvent() keeps the title out of it.
constexpr int kLabelSpacing = 8;
// The knob overhangs the track by 2 at either end (25 wide, 15 from the centre of a 51-wide track).
constexpr int kOverhang = 2;

// The switch for assistive technology: a check box whose value is "On" or "Off".
class ToggleAccessible : public QAccessibleWidget {
public:
    explicit ToggleAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::CheckBox) {}

    QString text(QAccessible::Text type) const override {
        // The cast relies on toggleAccessibleFactory(), which creates this interface for
        // PreferencesToggle objects only.
        const auto* toggle = static_cast<const PreferencesToggle*>(widget());
        if (type == QAccessible::Value)
            return toggle->accessibilityValue();
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override {
        // The generic widget interface knows nothing of a checked value, so both flags are added
        // to its state.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<const PreferencesToggle*>(widget())->isChecked();
        return state;
    }

    QStringList actionNames() const override { return {toggleAction()}; }
    // Goes through click(), so listeners of `clicked` run as they do for the mouse, and a disabled
    // switch ignores the action.
    void doAction(const QString& name) override {
        if (name == toggleAction())
            static_cast<PreferencesToggle*>(widget())->click();
    }
};

// Qt asks with the class name and then with those of the base classes, so a subclass matches too.
// A null result lets Qt go on to other factories.
QAccessibleInterface* toggleAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("PreferencesToggle") && object && object->isWidgetType())
        return new ToggleAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installToggleAccessibility() {
    // The initialiser of a local static runs once, so the factory is registered by the first
    // switch and later ones skip it.
    static const bool installed = [] {
        QAccessible::installFactory(toggleAccessibleFactory);
        return true;
    }();
    (void)installed;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

} // namespace

ButtonLook PreferencesKit::CustomFilledButtonStyle::look() const {
    ButtonLook look;
    // The look takes a gradient; a single colour makes it a flat fill.
    look.fill = LinearGradient::evenlySpaced({fill}, UnitPoint::top, UnitPoint::bottom);
    look.foreground = Colors::textPrimary();
    // The settings outline is drawn with the label (PreferencesButton), in the secondary text colour.
    look.hairline = false;
    look.cornerRadius = cornerRadius;
    // PreferencesButton::paintEvent() adds both paddings back to the label area to find the
    // outline.
    look.horizontalPadding = 12;
    look.verticalPadding = 6;
    look.fixedHeight = 0;
    look.darkensWhenPressed = true;
    return look;
}

QColor PreferencesKit::CustomFilledButtonStyle::hairlineColor() {
    return withOpacity(Colors::textSecondary(), 0.2);
}

PreferencesToggle::PreferencesToggle(const QString& title, QWidget* parent)
    : QAbstractButton(parent) {
    installToggleAccessibility();
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Created before the value can change, because isSliding() and slideTo() use the pointer
    // without a null check.
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(slideMs);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_knobOffset = value.toReal();
        update();
    });
    // A click or key press changes the value without checkStateSet (QAbstractButton holds it back during a click),
    // and a listener may put the value back from its toggled or clicked handler: the knob follows after each.
    connect(this, &QAbstractButton::toggled, this, &PreferencesToggle::followValue);
    connect(this, &QAbstractButton::clicked, this, &PreferencesToggle::followValue);
    if (!title.isEmpty())
        setTitle(title, PreferencesKit::font(Typography::bodySize), Colors::textSecondary());
}

void PreferencesToggle::setTitle(const QString& title, const QFont& font, const QColor& color) {
    if (title.isEmpty()) {
        delete m_title;
        m_title = nullptr;
    } else {
        if (!m_title) {
            m_title = new QLabel(this);
            m_title->setObjectName(QStringLiteral("toggleTitle"));
            // The label does not take clicks: they fall through to hitButton, which ignores them.
            m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_title->setText(title);
        m_title->setFont(font);
        setTextColor(m_title, color);
        m_title->adjustSize();
    }
    // The button's own text is set as well, but paintEvent() does not draw it; the visible title
    // is the child label.
    setText(title);
    updateGeometry();
    update();
}

void PreferencesToggle::showValue(bool on) {
    if (isChecked() != on) {
        // Blocking the signals also cuts the toggled connection to followValue(), so the explicit
        // call below is what moves the knob during a click. The slide is a separate object and
        // still reports its steps.
        const QSignalBlocker blocker(this);
        setChecked(on);
    }
    // Also when the value was already `on`: the knob may still be on its way to, or resting at, an older value.
    followValue();
}

bool PreferencesToggle::isSliding() const {
    return m_slide->state() == QAbstractAnimation::Running;
}

void PreferencesToggle::setScale(qreal scale) {
    m_scale = scale;
    updateGeometry();
    update();
}

// Places the track at the trailing end, leaving room for the knob's overhang, and centres it
// vertically. At scale 0.8 the track is 41 x 20 with an overhang of 2, so in a widget 44 wide it
// starts at x = 1.
QRect PreferencesToggle::switchRect() const {
    const int trackW = int(std::lround(trackWidth * m_scale));
    const int trackH = int(std::lround(trackHeight * m_scale));
    const int overhang = int(std::lround(kOverhang * m_scale));
    return QRect(width() - trackW - overhang, (height() - trackH) / 2, trackW, trackH);
}

QSize PreferencesToggle::sizeHint() const {
    // Both overhangs count: 51 + 2 * 2 gives 55 at full scale and 44 at 0.8. A title adds its
    // width and the gap, and may raise the height.
    int width = int(std::lround((trackWidth + 2 * kOverhang) * m_scale));
    int height = int(std::lround(trackHeight * m_scale));
    if (m_title) {
        const QSize title = m_title->sizeHint();
        width += title.width() + kLabelSpacing;
        height = std::max(height, title.height());
    }
    return QSize(width, height);
}

// QAbstractButton consults this for mouse input only; the keyboard works wherever the pointer is.
bool PreferencesToggle::hitButton(const QPoint& pos) const {
    return switchRect().contains(pos);
}

void PreferencesToggle::checkStateSet() {
    followValue();
}

void PreferencesToggle::nextCheckState() {
    setChecked(!isChecked());
    // setChecked() emits toggled, and a listener may already have put the value back, so the value
    // is read again.
    followValue();
}

// Reads the current value and ignores the signal's argument, which may be out of date once a
// listener has changed the value again.
void PreferencesToggle::followValue() {
    slideTo(isChecked());
}

qreal PreferencesToggle::knobTarget() const {
    return isChecked() ? knobTravel : -knobTravel;
}

// A reversal starts from wherever the knob is: turned off at offset 4 on its way to 15, it slides
// from 4 to -15, still over the full slideMs.
void PreferencesToggle::slideTo(bool on) {
    const qreal target = on ? knobTravel : -knobTravel;
    // Already there, or already on the way there: nothing to restart.
    if (isSliding() ? m_slide->endValue().toReal() == target : m_knobOffset == target)
        return;
    // Stopped before the hidden case too, or a running slide would overwrite the offset set there.
    m_slide->stop();
    if (!isVisible()) {
        // Nothing to watch: the knob is simply where the value puts it.
        m_knobOffset = target;
        update();
        return;
    }
    m_slide->setStartValue(m_knobOffset);
    m_slide->setEndValue(target);
    m_slide->start();
}

void PreferencesToggle::paintEvent(QPaintEvent*) {
    if (m_title) {
        const QSize title = m_title->sizeHint();
        // The switch has no layout, so the title is placed here from the current size; the width
        // is held at 0 or more when the widget is too narrow.
        m_title->setGeometry(0, (height() - title.height()) / 2, std::max(0, switchRect().left() - kLabelSpacing),
                             title.height());
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn at full size about the centre of the (possibly scaled) switch area.
    painter.translate(QRectF(switchRect()).center());
    painter.scale(m_scale, m_scale);
    const QRectF track(-trackWidth / 2.0, -trackHeight / 2.0, trackWidth, trackHeight);
    QPainterPath shape;
    // A radius above half the height rounds the ends fully.
    const qreal radius = std::min<qreal>(16, track.height() / 2);
    shape.addRoundedRect(track, radius, radius);
    painter.fillPath(shape, Colors::bgBody());
    // The gradient fades in and out with the knob's travel.
    const qreal on = (m_knobOffset + knobTravel) / (2 * knobTravel);
    if (on > 0) {
        painter.setOpacity(on);
        painter.fillPath(shape, QBrush(Colors::primaryGradient().resolved(track)));
        // Full opacity must return before the knob is drawn, or it would fade with the gradient.
        painter.setOpacity(1);
    }
    const QPointF centre = track.center() + QPointF(m_knobOffset, 0);
    const qreal knob = trackHeight / 2.0;
    painter.setPen(Qt::NoPen);
    // A black disc of alpha 42, one unit larger than the knob and drawn beneath it, leaves a thin
    // dark rim around the white.
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.33 / 2)));
    painter.drawEllipse(centre, knob + 1, knob + 1);
    painter.setBrush(StandardColors::white());
    painter.drawEllipse(centre, knob, knob);
    // The ring is widened by the overhang to take in the resting knob: its edge lies at 15 + 12.5
    // = 27.5, while the track ends at 25.5.
    if (hasFocus())
        FocusRing::paint(painter, track.adjusted(-kOverhang, 0, kOverhang, 0), radius);
}

PreferencesButton::PreferencesButton(const QString& text, const PreferencesKit::CustomFilledButtonStyle& style,
                                     QWidget* parent)
    : QPushButton(text, parent)
    , m_style(style) {
    // Push buttons in a dialog are auto-default otherwise, and Enter pressed in another field
    // could trigger this one.
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PreferencesButton::setFilledStyle(const PreferencesKit::CustomFilledButtonStyle& style) {
    // A style carries just a fill and a radius, and look() keeps the padding constant, so a
    // repaint is requested and no new layout.
    m_style = style;
    update();
}

QSize PreferencesButton::sizeHint() const {
    // Measures with the same font that paintEvent() sets, so the label fits the size asked for.
    const QFontMetrics metrics(font());
    const QSize label(metrics.horizontalAdvance(text()), metrics.height());
    return m_style.look().sizeForLabel(label);
}

void PreferencesButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    const ButtonLook look = m_style.look();
    const QString label = text();
    const qreal radius = m_style.cornerRadius;
    look.paint(painter, QRectF(rect()), isDown(), isEnabled(), [&](QPainter& p, const QRectF& area) {
        p.setPen(look.foreground);
        p.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, label);
        // The outline belongs to the layer, so a press darkens it with the rest.
        const QRectF shape =
            area.adjusted(-look.horizontalPadding, -look.verticalPadding, look.horizontalPadding, look.verticalPadding);
        QPainterPath outline;
        outline.addRoundedRect(shape, radius, radius);
        p.setPen(QPen(PreferencesKit::CustomFilledButtonStyle::hairlineColor(), 1, Qt::SolidLine, Qt::FlatCap,
                      Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    });
    // Drawn after the look has painted, so a press does not darken the ring.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), radius);
}

QFont PreferencesKit::font(qreal size, QFont::Weight weight) {
    return Typography::scaledFont(size, weight);
}

QLabel* PreferencesKit::label(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
                              bool wraps) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    // QLabel would otherwise detect markup by itself and render text containing tags as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wraps);
    setTextColor(label, color);
    return label;
}

PreferencesButton* PreferencesKit::filledButton(const QString& text, const QColor& fill, const QString& objectName) {
    auto* button = new PreferencesButton(text, CustomFilledButtonStyle{fill, 6});
    button->setObjectName(objectName);
    button->setFont(font(13, QFont::Medium));
    button->setAccessibleName(text);
    return button;
}

QPushButton* PreferencesKit::bodyFilledButton(const QString& text, const BodyFilledButtonStyle& style,
                                              const QFont& font, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setFont(font);
    buttonStyle(button, style);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The row is returned without a parent, so the caller must place it in a layout or own it.
QWidget* PreferencesKit::settingRow(const QString& title, const QString& description, QWidget* control) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("preferencesRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(label(title, font(14, QFont::Medium), Colors::textPrimary(), QStringLiteral("rowTitle")));
    // The description wraps onto as many lines as it needs; the row grows with it.
    texts->addWidget(
        label(description, Typography::body(), Colors::textSecondary(), QStringLiteral("rowDescription"), true));
    line->addLayout(texts, 1);
    // Top alignment keeps the control level with the title when the description wraps onto more
    // lines.
    line->addWidget(control, 0, Qt::AlignTop | Qt::AlignRight);
    return row;
}

QWidget* PreferencesKit::rowSeparator() {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("rowSeparator"));
    line->setFixedHeight(1);
    // A plain child widget does not paint its palette's Window colour unless this is on.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, withOpacity(Colors::textSecondary(), 0.2));
    line->setPalette(palette);
    return line;
}
