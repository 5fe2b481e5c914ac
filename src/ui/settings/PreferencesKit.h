#pragma once

#include "ui/design/BodyFilledButtonStyle.h"
#include "ui/design/ButtonStyles.h"

#include <QAbstractButton>
#include <QColor>
#include <QPushButton>
#include <QString>

class QLabel;
class QVariantAnimation;

// The settings window's own controls: its switch, its two filled button styles and its row builder. Distinct from
// the design system's styles of the same names; only the settings window uses them.
namespace PreferencesKit {

// The switch look: no fields.
struct CustomToggleStyle {};

// White label, padding 12 x 6 (the height follows the label), a rounded fill with a faint secondary-text outline,
// a little darker while pressed.
struct CustomFilledButtonStyle {
    QColor fill;
    qreal cornerRadius = 6;

    ButtonLook look() const;
    static QColor hairlineColor();
};

// The master-password button's look: the design system's body-filled style (white label, 16 x 8, 32 high).
using BodyFilledButtonStyle = ::BodyFilledButtonStyle;

} // namespace PreferencesKit

// A switch drawn in CustomToggleStyle: a 51 x 25 track (dark; the brand gradient while on) and a white 25-wide knob
// 15 left or right of the centre, sliding over 0.2 s whenever the value changes, also when the program changes it.
// With a title the title sits at the leading end and the switch at the trailing end; only the switch takes clicks.
// Accessibility: a check box whose value reads "On" or "Off".
class PreferencesToggle : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal knobOffset READ knobOffset)
public:
    static constexpr int trackWidth = 51;
    static constexpr int trackHeight = 25;
    static constexpr qreal knobTravel = 15;
    static constexpr int slideMs = 200;

    explicit PreferencesToggle(const QString& title = QString(), QWidget* parent = nullptr);

    // The label the style draws; empty hides it.
    void setTitle(const QString& title, const QFont& font, const QColor& color);
    // Sets the value without telling `toggled`/`clicked` listeners that the user changed it (a redraw from state).
    void showValue(bool on);
    // Draws the switch (and sizes its click area) at `scale` about its centre; the rule rows use 0.8.
    void setScale(qreal scale);
    qreal scale() const { return m_scale; }
    qreal knobOffset() const { return m_knobOffset; }
    // Where the knob rests for the current value (+15 on, -15 off).
    qreal knobTarget() const;
    bool isSliding() const;
    // The track's rectangle in this widget.
    QRect switchRect() const;
    QString accessibilityValue() const { return isChecked() ? QStringLiteral("On") : QStringLiteral("Off"); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void followValue();
    void slideTo(bool on);

    QLabel* m_title = nullptr;
    qreal m_knobOffset = -knobTravel;
    qreal m_scale = 1;
    QVariantAnimation* m_slide;
};

// A push button drawn in PreferencesKit::CustomFilledButtonStyle.
class PreferencesButton : public QPushButton {
    Q_OBJECT
public:
    PreferencesButton(const QString& text, const PreferencesKit::CustomFilledButtonStyle& style,
                      QWidget* parent = nullptr);

    const PreferencesKit::CustomFilledButtonStyle& filledStyle() const { return m_style; }
    void setFilledStyle(const PreferencesKit::CustomFilledButtonStyle& style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PreferencesKit::CustomFilledButtonStyle m_style;
};

namespace PreferencesKit {

// The system font at `size` pixels.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
// A label in that font and colour, plain text.
QLabel* label(const QString& text, const QFont& font, const QColor& color, const QString& objectName,
              bool wraps = false);
// A settings button: CustomFilledButtonStyle (radius 6) in the 13-pixel medium system font.
PreferencesButton* filledButton(const QString& text, const QColor& fill, const QString& objectName);
// A button in BodyFilledButtonStyle with the given font.
QPushButton* bodyFilledButton(const QString& text, const BodyFilledButtonStyle& style, const QFont& font,
                              const QString& objectName);
// The row: the title (14 medium) over the wrapping description (body, secondary), a flexible space, the control
// aligned with the top of the title. Takes ownership of `control`.
QWidget* settingRow(const QString& title, const QString& description, QWidget* control);
// The line between rows: 1 high, secondary text at 0.2.
QWidget* rowSeparator();

} // namespace PreferencesKit
