/*
 * Supplies the fixed brand and status colours, the colours that follow the application palette, a
 * complete dark palette, and helpers that recolour or outline widgets. Most semantic names are
 * thin aliases that end in a few base colours, so changing a base value reaches everything built
 * on it. Palette-based colours are looked up again on each call and returned by value, so a colour
 * stored earlier does not change when the palette does. Hexadecimal text is trimmed, scanned into
 * one integer, then split into channels according to its visible length. The widget helpers work
 * through the widget's own palette or, for the outline, through a child widget laid over it.
 */
#include "ui/design/Colors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

QColor srgb(int r, int g, int b) {
    return QColor::fromRgb(r, g, b);
}

// Read anew on each call rather than cached, which is what lets the colours built on it follow a
// later palette change.
QPalette appPalette() {
    return QGuiApplication::palette();
}

// Letters, marks and numbers: the characters the hexadecimal text keeps at its ends.
bool isAlphanumeric(char32_t ucs4) {
    switch (QChar::category(ucs4)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Strips from both ends, stepping over a surrogate pair as one character so that a pair is never
// cut in half. The inner bounds checks keep the look-ahead and look-behind inside the remaining
// range. "#FF8800" becomes "FF8800"; text without letters, marks or numbers becomes empty. The
// result is a view into the caller's text and must not outlive it.
QStringView trimNonAlphanumeric(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const bool pair = begin + 1 < end && text[begin].isHighSurrogate() && text[begin + 1].isLowSurrogate();
        const char32_t ucs4 = pair ? QChar::surrogateToUcs4(text[begin], text[begin + 1]) : text[begin].unicode();
        if (isAlphanumeric(ucs4))
            break;
        begin += pair ? 2 : 1;
    }
    while (end > begin) {
        const bool pair = end - 2 >= begin && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate();
        const char32_t ucs4 = pair ? QChar::surrogateToUcs4(text[end - 2], text[end - 1]) : text[end - 1].unicode();
        if (isAlphanumeric(ucs4))
            break;
        end -= pair ? 2 : 1;
    }
    return text.mid(begin, end - begin);
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// An unsigned hexadecimal number at the start of the text (optional 0x prefix), up to the first non-digit;
// 0 when there is none. Saturates like a 64-bit scanner on overflow.
quint64 scanHex(QStringView text) {
    qsizetype i = 0;
    // The prefix is skipped only when a hex digit follows it. Otherwise scanning starts at the 0
    // and stops at the x, giving 0.
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && hexDigit(text[2]) >= 0)
        i = 2;
    quint64 value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            break;
        // The check comes before the shift because a value above max / 16 already uses its top
        // four bits, which the shift would push out. Sixteen F digits still fit; a seventeenth
        // sets the flag. The flag stays set, so later digits cannot hide the overflow.
        if (value > (std::numeric_limits<quint64>::max() >> 4))
            overflow = true;
        value = (value << 4) | quint64(digit);
    }
    return overflow ? std::numeric_limits<quint64>::max() : value;
}

// Counts user-perceived characters rather than UTF-16 units, so a letter with a combining mark
// counts once. The finder starts at position 0 and reports each following boundary including the
// end, so the number of boundaries equals the number of characters.
qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.toString());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Paints a rounded outline over its parent, following the parent's size; it takes no input.
class BorderOverlay : public QWidget {
public:
    // The parent must not be null: its rectangle is read and it receives the event filter. As its
    // child, the overlay is destroyed with it. The explicit show() is needed because a child added
    // to an already visible widget stays hidden otherwise.
    BorderOverlay(QWidget* parent, bool highContrast, qreal cornerRadius)
        : QWidget(parent)
        , m_highContrast(highContrast)
        , m_cornerRadius(cornerRadius) {
        setObjectName(QStringLiteral("accessibleBorder"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        raise();
        show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A resize would leave the outline at the old size, and a newly added child would be
        // stacked above it, so both events refit and raise the overlay.
        if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        // False lets the parent still handle the event itself; returning true would swallow its
        // resizes.
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Along the straight edges only the inner half of the pen shows: 1 unit of the 2 wide
        // stroke, half a unit of the 1 wide one.
        const qreal width = m_highContrast ? 2 : 1;
        painter.setPen(
            QPen(Colors::accessibleBorderColor(m_highContrast), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        // The stroke is centred on the shape's edge; the outer half falls outside the widget.
        painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    }

private:
    bool m_highContrast;
    qreal m_cornerRadius;
};

} // namespace

// Colour i of n sits at i / (n - 1), so three colours land at 0, 0.5 and 1. A single colour is
// placed at 0 to avoid dividing zero by zero, and an empty list gives a gradient without stops.
LinearGradient LinearGradient::evenlySpaced(const QList<QColor>& colors, QPointF startPoint, QPointF endPoint) {
    LinearGradient gradient{{}, startPoint, endPoint};
    const qsizetype n = colors.size();
    for (qsizetype i = 0; i < n; ++i)
        gradient.stops.append({n == 1 ? 0.0 : qreal(i) / qreal(n - 1), colors[i]});
    return gradient;
}

QLinearGradient LinearGradient::resolved(const QRectF& rect) const {
    // Maps a unit point into the rectangle: with left 10 and width 200, x = 0.5 becomes 110.
    const auto at = [&](QPointF unit) {
        return QPointF(rect.left() + unit.x() * rect.width(), rect.top() + unit.y() * rect.height());
    };
    QLinearGradient gradient(at(startPoint), at(endPoint));
    gradient.setStops(stops);
    return gradient;
}

QColor colorFromHex(const QString& hex) {
    const QStringView trimmed = trimNonAlphanumeric(hex);
    const quint64 v = scanHex(trimmed);
    int a, r, g, b;
    // The character count alone picks the layout, while the value ends at the first non-digit.
    // "12G" therefore counts as three characters with the value 0x12, giving red 0, green 17 and
    // blue 34.
    switch (graphemeCount(trimmed)) {
    case 3:
        a = 255;
        // Multiplying by 17 doubles a hex digit, as 0x8 * 17 = 0x88, so "F80" gives 255, 136, 0.
        // Red needs no mask because three characters hold at most three hex digits.
        r = int((v >> 8) * 17);
        g = int(((v >> 4) & 0xF) * 17);
        b = int((v & 0xF) * 17);
        break;
    case 6:
        a = 255;
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    case 8:
        a = int((v >> 24) & 0xFF);
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    default:
        a = 1;
        r = 1;
        g = 1;
        b = 0;
        break;
    }
    return QColor::fromRgb(r, g, b, a);
}

QColor withOpacity(const QColor& color, qreal opacity) {
    QColor result = color;
    result.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return result;
}

QColor shadowOpacity(const QColor& color, qreal opacity) {
    return withOpacity(color, opacity);
}

QColor overlayOpacity(const QColor& color, qreal opacity) {
    return withOpacity(color, opacity);
}

QColor backgroundOpacity(const QColor& color, qreal opacity) {
    return withOpacity(color, opacity);
}

QColor brightness(const QColor& color, qreal amount) {
    // Converting first lets colours stored in another model, such as HSV, be shifted by their red,
    // green and blue parts.
    const QColor rgb = color.toRgb();
    // The shift is added, not scaled: with -0.04, a component of 0.50 becomes 0.46 and one of 0.02
    // stops at 0.
    const auto shift = [amount](float c) { return float(std::clamp(c + amount, 0.0, 1.0)); };
    return QColor::fromRgbF(shift(rgb.redF()), shift(rgb.greenF()), shift(rgb.blueF()), rgb.alphaF());
}

namespace StandardColors {

QColor green() {
    return srgb(48, 209, 88);
}
QColor orange() {
    return srgb(255, 159, 10);
}
QColor red() {
    return srgb(255, 69, 58);
}
QColor blue() {
    return srgb(10, 132, 255);
}
QColor black() {
    return srgb(0, 0, 0);
}
QColor white() {
    return srgb(255, 255, 255);
}
QColor clear() {
    return QColor::fromRgb(0, 0, 0, 0);
}
QColor primary() {
    return appPalette().color(QPalette::WindowText);
}
QColor secondary() {
    return withOpacity(primary(), 0.5);
}

} // namespace StandardColors

namespace Colors {

// Inside this namespace an unqualified primary() means this fixed brand colour; the palette's
// label colour has to be written StandardColors::primary(). The gradients, call to action,
// selection, locked badge, accent and the dark palette's highlight all derive from it.
QColor primary() {
    return srgb(85, 77, 221);
}
QColor primaryAccent() {
    return srgb(67, 115, 241);
}
const LinearGradient& primaryGradient() {
    // Built once on the first call and kept for the program's life, so the returned reference
    // stays valid. Caching works because both colours are fixed; a palette-based colour here would
    // be frozen at its first value.
    static const LinearGradient gradient =
        LinearGradient::evenlySpaced({primary(), primaryAccent()}, UnitPoint::topLeading, UnitPoint::bottomTrailing);
    return gradient;
}
const LinearGradient& primaryGradientHorizontal() {
    static const LinearGradient gradient =
        LinearGradient::evenlySpaced({primary(), primaryAccent()}, UnitPoint::leading, UnitPoint::trailing);
    return gradient;
}
const LinearGradient& primaryGradientVertical() {
    static const LinearGradient gradient =
        LinearGradient::evenlySpaced({primary(), primaryAccent()}, UnitPoint::top, UnitPoint::bottom);
    return gradient;
}
QColor bgBody() {
    return srgb(5, 13, 29);
}
QColor bgPanel() {
    return srgb(41, 48, 63);
}
QColor textPrimary() {
    return srgb(255, 255, 255);
}
QColor textSecondary() {
    return srgb(171, 177, 189);
}
QColor cta() {
    return primary();
}
QColor selection() {
    return withOpacity(primary(), 0.16);
}
QColor cardBackground() {
    return bgPanel();
}
QColor windowBackground() {
    return bgBody();
}
QColor borderSubtle() {
    return withOpacity(StandardColors::white(), 0.08);
}

QColor badgeLocked() {
    return primary();
}
QColor badgeLockedBg() {
    return withOpacity(primary(), 0.16);
}
QColor badgeUnlocked() {
    return StandardColors::green();
}
QColor badgeUnlockedBg() {
    return withOpacity(StandardColors::green(), 0.18);
}
QColor badgeWarning() {
    return StandardColors::orange();
}
QColor badgeWarningBg() {
    return withOpacity(StandardColors::orange(), 0.18);
}
// Also serves as the disabled status colour and as the disabled text colour of the dark palette,
// so a change here shows in all three.
QColor disabled() {
    return withOpacity(textSecondary(), 0.6);
}
QColor iconMuted() {
    return textSecondary();
}
QColor iconStrong() {
    return primary();
}
QColor accent() {
    return primary();
}

// Once the dark palette is installed, this returns the panel colour and backgroundSecondary() the
// body colour.
QColor background() {
    return appPalette().color(QPalette::Window);
}
QColor backgroundSecondary() {
    return appPalette().color(QPalette::Base);
}
QColor backgroundTertiary() {
    return withOpacity(backgroundSecondary(), 0.5);
}
QColor text() {
    return StandardColors::primary();
}
QColor textTertiary() {
    return withOpacity(appPalette().color(QPalette::WindowText), 0.25);
}

QColor success() {
    return StandardColors::green();
}
QColor warning() {
    return StandardColors::orange();
}
QColor error() {
    return StandardColors::red();
}
QColor info() {
    return StandardColors::blue();
}
QColor statusEnabled() {
    return success();
}
QColor statusDisabled() {
    return disabled();
}
QColor statusWarning() {
    return warning();
}
QColor statusError() {
    return error();
}
QColor statusInfo() {
    return info();
}

QColor hover() {
    return withOpacity(appPalette().color(QPalette::Highlight), 0.1);
}
QColor focus() {
    return accent();
}
QColor focusIndicator() {
    return textPrimary();
}
QColor border() {
    return withOpacity(appPalette().color(QPalette::WindowText), 0.1);
}
QColor divider() {
    return border();
}
QColor modalBackground() {
    return background();
}
QColor modalOverlay() {
    return withOpacity(StandardColors::black(), 0.3);
}
QColor modalShadow() {
    return withOpacity(StandardColors::black(), 0.08);
}

QColor focusRingHighContrast() {
    return StandardColors::blue();
}
QColor borderHighContrast() {
    return StandardColors::black();
}
QColor textHighContrast() {
    return StandardColors::black();
}
QColor backgroundHighContrast() {
    return StandardColors::white();
}

// The colours set here come from fixed values, never from the palette-following functions, so they
// do not depend on the palette in force when this is called.
QPalette darkPalette() {
    QPalette palette;
    // Setting the active and inactive groups alike keeps a window's colours the same when it loses
    // activation.
    const auto both = [&palette](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
    };
    const QColor surface = bgPanel();
    const QColor field = bgBody();
    both(QPalette::Window, surface);
    both(QPalette::WindowText, textPrimary());
    both(QPalette::Base, field);
    both(QPalette::AlternateBase, srgb(20, 28, 44));
    both(QPalette::Text, textPrimary());
    both(QPalette::PlaceholderText, withOpacity(textSecondary(), 0.7));
    both(QPalette::Button, srgb(55, 63, 80));
    both(QPalette::ButtonText, textPrimary());
    both(QPalette::BrightText, StandardColors::white());
    both(QPalette::Highlight, primary());
    both(QPalette::HighlightedText, textPrimary());
    both(QPalette::Link, StandardColors::blue());
    both(QPalette::LinkVisited, primaryAccent());
    both(QPalette::ToolTipBase, surface);
    both(QPalette::ToolTipText, textPrimary());
    // The bevels some styles draw, lightest to darkest.
    both(QPalette::Light, srgb(80, 88, 106));
    both(QPalette::Midlight, srgb(62, 70, 87));
    both(QPalette::Mid, srgb(30, 37, 52));
    both(QPalette::Dark, srgb(15, 22, 36));
    both(QPalette::Shadow, StandardColors::black());
    // Fills the disabled group from the active one, so surfaces keep their colour when a widget is
    // disabled. NoRole is skipped because it names no colour to copy.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colorRole = QPalette::ColorRole(role);
        if (colorRole == QPalette::NoRole)
            continue;
        palette.setColor(QPalette::Disabled, colorRole, palette.color(QPalette::Active, colorRole));
    }
    // Must follow the copy loop, which would otherwise overwrite these dimmed text colours and the
    // muted highlight below with the active ones.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled());
    palette.setColor(QPalette::Disabled, QPalette::Highlight, srgb(62, 70, 87));
    return palette;
}

QColor statusColor(bool isEnabled) {
    return isEnabled ? statusEnabled() : statusDisabled();
}
// Differs from statusColor() in the negative case: invalid input is red, while something merely
// switched off is muted grey.
QColor validationColor(bool isValid) {
    return isValid ? statusEnabled() : statusError();
}
QColor accessibleTextColor(const QColor&, bool highContrast) {
    return highContrast ? textHighContrast() : text();
}
QColor accessibleBorderColor(bool highContrast) {
    return highContrast ? borderHighContrast() : border();
}
QColor accessibleFocusColor(bool highContrast) {
    return highContrast ? focusRingHighContrast() : focus();
}

} // namespace Colors

QWidget* foregroundColor(QWidget* view, const QColor& color) {
    QPalette palette = view->palette();
    // Setting a role without naming a group changes it for the active, inactive and disabled
    // states together, so the widget's texts no longer dim through the palette when it is
    // disabled.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    view->setPalette(palette);
    return view;
}

// Applies the colour for the state at this moment; call it again whenever the state changes.
QWidget* statusColor(QWidget* view, bool isEnabled) {
    return foregroundColor(view, Colors::statusColor(isEnabled));
}

QWidget* validationColor(QWidget* view, bool isValid) {
    return foregroundColor(view, Colors::validationColor(isValid));
}

QWidget* accessibleTextColor(QWidget* view, const QColor&, bool highContrast) {
    return foregroundColor(view, highContrast ? Colors::textHighContrast() : Colors::text());
}

QWidget* hoverEffect(QWidget* view) {
    // Makes Qt repaint the widget when the pointer enters or leaves it.
    view->setAttribute(Qt::WA_Hover);
    return view;
}

QWidget* focusRing(QWidget* view) {
    return view;
}

QWidget* accessibleFocusRing(QWidget* view, bool) {
    return view;
}

QWidget* accessibleBorder(QWidget* view, bool highContrast, qreal cornerRadius) {
    // The view owns the overlay through the parent link, so no pointer is kept. Each call adds
    // another overlay with its contrast and radius fixed at creation, so call this once per view.
    new BorderOverlay(view, highContrast, cornerRadius);
    return view;
}
